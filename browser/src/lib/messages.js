// What the extension says and hears inside envelopes: fill requests and outcome reports to the
// identity, its answers back, the pairing offer and its acceptance.
import { b64u, concat, equal, unb64u, utf8 } from './bytes.js'
import { decodeMap, encode } from './cbor.js'
import * as c from './crypto.js'
import { EnvelopeError, TYPES, freshRandom, open, seal } from './envelope.js'

export const OFFER_PREFIX = 'tm-pair:'

function limitText (text, bytes) {
  return typeof text === 'string' && utf8(text).length <= bytes
}

// Three distinct "NN-NN" codes; the one shown in the browser is among them at a random place.
export function codeChoices (random = freshRandom.bytes) {
  const codes = new Set()
  while (codes.size < 3) {
    const [a, b] = random(2)
    codes.add(`${String(a % 100).padStart(2, '0')}-${String(b % 100).padStart(2, '0')}`)
  }
  const list = [...codes]
  return { code: list[random(1)[0] % 3], codes: list }
}

// pairing: {extension: {sign: {privateKey, publicBytes}}, inbox, idEncPub, grant};
// request: {kind, origin, rpId, title, code, codes, reply, req, iat, exp}.
export function sealRequest (pairing, request, random) {
  const plain = {
    exp: request.exp,
    iat: request.iat,
    req: request.req,
    code: request.code,
    kind: request.kind,
    rpId: request.rpId,
    codes: request.codes,
    grant: pairing.grant,
    reply: request.reply,
    title: request.title,
    origin: request.origin,
    origin2: request.origin2 ?? request.origin,
    origin3: request.origin3 ?? request.origin
  }
  if (request.kind === 'save') {
    plain.username = request.username
    plain.password = request.password
  }
  for (const k of ['origin', 'origin2', 'origin3', 'rpId']) {
    if (!limitText(plain[k], 2048)) throw new EnvelopeError(`the request's ${k} is too long`)
  }
  if (!limitText(plain.title, 1024)) plain.title = plain.title.slice(0, 256)
  const header = { ct: TYPES.request, to: pairing.inbox, exp: request.exp, iat: request.iat, req: request.req, grant: pairing.grant }
  return seal(header, plain, pairing.idEncPub, pairing.extension.sign, random)
}

export function sealOutcome (pairing, { req, outcome, iat, exp }, random) {
  const header = { ct: TYPES.outcome, to: pairing.inbox, exp, iat, req, grant: pairing.grant }
  return seal(header, { exp, req, grant: pairing.grant, outcome: outcome.slice(0, 256) }, pairing.idEncPub,
    pairing.extension.sign, random)
}

const DECISIONS = ['ok', 'denied', 'error', 'saved', 'no-match']
const REASONS = ['busy', 'code-mismatch', 'user']

// The identity's answer to one request, sealed to that request's one-time reply key.
export async function openResponse (text, { pairing, request, reply, now }) {
  const { header, plain } = await open(text, { sender: pairing.idSignPub, ct: TYPES.response, recipient: reply, now })
  if (!equal(header.to, reply.publicBytes) || !equal(header.req, request.req) || !equal(header.grant, pairing.grant)) {
    throw new EnvelopeError('the answer is for another request')
  }
  const { decision, reason, username, password } = plain
  const wellFormed = DECISIONS.includes(decision) &&
    (reason === undefined || (decision === 'denied' && REASONS.includes(reason))) &&
    (decision === 'ok' ? typeof username === 'string' && typeof password === 'string' : username === undefined && password === undefined)
  if (!wellFormed) throw new EnvelopeError('the decision is malformed')
  return { decision, reason, username, password }
}

// extension: {sign: {privateKey, publicBytes}, enc: {publicBytes}}.
export async function pairingOffer (extension, { pair, relay, browser, iat, exp }) {
  const offer = encode({ v: 1, enc: extension.enc.publicBytes, exp, iat, pair, sign: extension.sign.publicBytes, relay, browser })
  const signature = await c.sign(extension.sign.privateKey, c.labelled('tallowmark-fill-pair-offer-v1', offer))
  return `${OFFER_PREFIX}${b64u(offer)}.${b64u(signature)}`
}

// The offer a pairing code holds, its signature checked; null when it is no good code.
export async function readOffer (code) {
  const text = code.trim()
  if (!text.startsWith(OFFER_PREFIX)) return null
  const [offerText, sigText, more] = text.slice(OFFER_PREFIX.length).split('.')
  const offer = more === undefined ? unb64u(offerText) : null
  const signature = sigText ? unb64u(sigText) : null
  const map = offer && signature && decodeMap(offer)
  if (!map || !(map.sign instanceof Uint8Array)) return null
  return (await c.verify(map.sign, c.labelled('tallowmark-fill-pair-offer-v1', offer), signature)) ? map : null
}

export async function comparisonDigits (pairingId, extSignPub, extEncPub, idSignPub) {
  const d = await c.sha256(c.labelled('tallowmark-fill-sas-v1', concat(pairingId, extSignPub, extEncPub, idSignPub)))
  const n = new DataView(d.buffer).getUint32(0, false) % 1000000
  return String(n).padStart(6, '0')
}

// The identity's acceptance of our offer. Its sender is whoever signed it; that key must be the
// identity's signing key that the acceptance itself names.
export async function openAcceptance (text, { extension, pairingId, now }) {
  const { header, plain } = await open(text, { sender: null, ct: TYPES.pairAccept, recipient: extension.enc, now })
  const ok = equal(header.to, extension.sign.publicBytes) && equal(header.req, pairingId) &&
    plain.idSignPub instanceof Uint8Array && equal(plain.idSignPub, header.from) &&
    plain.idEncPub instanceof Uint8Array && plain.idEncPub.length === 32 &&
    plain.inbox instanceof Uint8Array && plain.inbox.length === 32 && header.grant.length === 16 &&
    limitText(plain.label ?? '', 256) && limitText(plain.nickname ?? '', 256)
  if (!ok) throw new EnvelopeError('the acceptance is malformed')
  return {
    grant: header.grant,
    inbox: plain.inbox,
    idSignPub: plain.idSignPub,
    idEncPub: plain.idEncPub,
    label: plain.label ?? '',
    nickname: plain.nickname ?? '',
    sas: await comparisonDigits(pairingId, extension.sign.publicBytes, extension.enc.publicBytes, plain.idSignPub)
  }
}

// The three headers that sign a request to the relay.
export async function relayHeaders (signer, method, path, now, body, random = freshRandom.bytes) {
  const ts = `${now}.${b64u(random(8))}`
  const message = c.labelled('tallowmark-relay-auth-v1', utf8(method), new Uint8Array([0]), utf8(path),
    new Uint8Array([0]), utf8(ts), new Uint8Array([0]), await c.sha256(body))
  return { 'x-tm-pub': b64u(signer.publicBytes), 'x-tm-ts': ts, 'x-tm-sig': b64u(await c.sign(signer.privateKey, message)) }
}
