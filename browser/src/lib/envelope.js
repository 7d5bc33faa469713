// Envelopes: "tme1" "." header "." body "." signature, each part base64url. The header is a
// deterministic CBOR map of eight keys; the body is E || N || AES-256-GCM(plaintext) sealed to
// the recipient's X25519 key; the signature is Ed25519 over header and body together.
import { b64u, concat, equal, unb64u, utf8 } from './bytes.js'
import { decodeMap, encode } from './cbor.js'
import * as c from './crypto.js'

export const MAX_ENVELOPE = 65536
export const MAX_LIFETIME = 300
export const MAX_SKEW = 60

export const TYPES = Object.freeze({
  request: 'application/vnd.tallowmark.fill-request+cbor',
  outcome: 'application/vnd.tallowmark.fill-outcome+cbor',
  response: 'application/vnd.tallowmark.fill-response+cbor',
  pairAccept: 'application/vnd.tallowmark.fill-pair-accept+cbor'
})

const HEADER_KEYS = ['v', 'ct', 'to', 'exp', 'iat', 'req', 'from', 'grant']

export class EnvelopeError extends Error {}

function isUint (v) {
  return Number.isSafeInteger(v) && v >= 0
}

function headerOf (bytes) {
  const h = decodeMap(bytes)
  const keys = h && Object.keys(h)
  if (!h || keys.length !== HEADER_KEYS.length || !HEADER_KEYS.every((k) => keys.includes(k))) return null
  const ok = h.v === 1 && typeof h.ct === 'string' && utf8(h.ct).length <= 256 && h.to instanceof Uint8Array &&
    isUint(h.exp) && isUint(h.iat) && h.req instanceof Uint8Array && h.from instanceof Uint8Array &&
    h.from.length === 32 && h.grant instanceof Uint8Array
  return ok ? h : null
}

// The random draws of sealing: a fresh X25519 key pair and a nonce. Tests replace them.
export const freshRandom = {
  agreementKey: () => c.newAgreementKey(),
  bytes: (n) => c.randomBytes(n)
}

async function sealKey (shared, ephemeralPub, recipientPub, ct) {
  return c.hkdf(shared, concat(ephemeralPub, recipientPub), c.labelled('tallowmark-fill-seal-v1', utf8(ct)))
}

// header: {ct, to, exp, iat, req, grant}; signer: {privateKey, publicBytes} (Ed25519).
export async function seal (header, plaintext, recipientPub, signer, random = freshRandom) {
  const headerBytes = encode({ v: 1, ...header, from: signer.publicBytes })
  const ephemeral = await random.agreementKey()
  const E = await c.rawPublic(ephemeral.publicKey)
  const N = random.bytes(12)
  const key = await sealKey(await c.agree(ephemeral.privateKey, recipientPub), E, recipientPub, header.ct)
  const body = concat(E, N, await c.aesGcmSeal(key, N, encode(plaintext), headerBytes))
  const signature = await c.sign(signer.privateKey, c.labelled('tallowmark-fill-envelope-v1', headerBytes, body))
  return ['tme1', b64u(headerBytes), b64u(body), b64u(signature)].join('.')
}

// The header alone, unchecked beyond its form: {header, headerBytes, body, signature}.
export function parse (text) {
  if (typeof text !== 'string' || utf8(text).length > MAX_ENVELOPE) throw new EnvelopeError('the envelope is larger than 64 KiB')
  const parts = text.split('.')
  const [headerBytes, body, signature] = parts.slice(1).map(unb64u)
  const header = parts.length === 4 && parts[0] === 'tme1' && headerBytes && body && signature ? headerOf(headerBytes) : null
  if (!header) throw new EnvelopeError('the envelope header is malformed')
  return { header, headerBytes, body, signature }
}

// Opens an envelope in the order that decides which failure is reported:
//   sender: the Ed25519 key it must come from (null: whichever key its header names);
//   ct: the content type expected; recipient: {privateKey, publicBytes} (X25519); now: seconds.
// Gives {header, plain}; plain's req, grant and exp must repeat the header's.
export async function open (text, { sender, ct, recipient, now }) {
  const { header, headerBytes, body, signature } = parse(text)
  if (sender && !equal(header.from, sender)) throw new EnvelopeError('the envelope is not from this browser')
  const signed = c.labelled('tallowmark-fill-envelope-v1', headerBytes, body)
  if (!(await c.verify(header.from, signed, signature))) throw new EnvelopeError("the envelope's signature does not verify")
  if (header.ct !== ct) throw new EnvelopeError(`the envelope has content type ${header.ct}, not ${ct}`)
  if (header.exp < header.iat || header.exp - header.iat > MAX_LIFETIME) throw new EnvelopeError("the envelope's lifetime is longer than 300 s")
  if (header.iat > now + MAX_SKEW) throw new EnvelopeError('the envelope was issued in the future')
  if (now > header.exp) throw new EnvelopeError('the envelope expired')
  let plainBytes = null
  if (body.length >= 32 + 12 + 16) {
    const E = body.subarray(0, 32)
    const N = body.subarray(32, 44)
    try {
      const key = await sealKey(await c.agree(recipient.privateKey, E), E, recipient.publicBytes, header.ct)
      plainBytes = await c.aesGcmOpen(key, N, body.subarray(44), headerBytes)
    } catch {
      plainBytes = null
    }
  }
  if (!plainBytes) throw new EnvelopeError("the envelope does not open with this identity's key")
  const plain = decodeMap(plainBytes)
  if (!plain) throw new EnvelopeError('the request is malformed: the plaintext is not a deterministic map')
  if (!equal(plain.req, header.req) || !equal(plain.grant, header.grant) || plain.exp !== header.exp) {
    throw new EnvelopeError("the envelope's inner fields do not match its header")
  }
  return { header, plain }
}
