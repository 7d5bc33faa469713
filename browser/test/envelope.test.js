// The extension's envelope code, as built, against the app's fixtures: the same random draws
// give the very bytes of tests/data/fill/vectors.json, and each refusal its text.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { test } from 'node:test'
import { fileURLToPath, pathToFileURL } from 'node:url'

const here = fileURLToPath(new URL('.', import.meta.url))
const built = process.env.TM_EXTENSION_DIR || `${here}/../../build/browser/chromium`
const lib = (name) => import(pathToFileURL(`${built}/lib/${name}.js`).href)
const { hex, unhex, unb64u, b64u, utf8 } = await lib('bytes')
const envelope = await lib('envelope')
const messages = await lib('messages')
const crypto = await lib('crypto')
const vectors = JSON.parse(readFileSync(`${here}/../../tests/data/fill/vectors.json`, 'utf8'))

const subtle = globalThis.crypto.subtle
const PKCS8 = { Ed25519: '302e020100300506032b657004220420', X25519: '302e020100300506032b656e04220420' }

// A key pair from a fixed 32-byte secret, as the vectors give them.
async function pairFrom (name, secretHex) {
  const usages = name === 'Ed25519' ? ['sign'] : ['deriveBits']
  const privateKey = await subtle.importKey('pkcs8', unhex(PKCS8[name] + secretHex), { name }, true, usages)
  const jwk = await subtle.exportKey('jwk', privateKey)
  const publicBytes = unb64u(jwk.x)
  const publicKey = await subtle.importKey('raw', publicBytes, { name }, true, name === 'Ed25519' ? ['verify'] : [])
  return { privateKey, publicKey, publicBytes }
}

// Replays the random draws a vector lists: the first an ephemeral X25519 secret, then bytes.
function scripted (draws) {
  const queue = [...draws]
  return {
    agreementKey: () => pairFrom('X25519', queue.shift()),
    bytes: (n) => {
      const b = unhex(queue.shift())
      assert.equal(b.length, n)
      return b
    }
  }
}

const identity = vectors.identity
const ext = vectors.extension
// The identity's fill keys come from its secrets under labels of their own.
const fillSecret = async (secret, label) =>
  hex(await crypto.hkdf(unhex(secret), utf8('tallowmark-fill-v1'), utf8(label)))
const keys = {
  sign: await pairFrom('Ed25519', ext.signSecret),
  enc: await pairFrom('X25519', ext.encSecret),
  reply: await pairFrom('X25519', ext.replySecret),
  idEnc: await pairFrom('X25519', await fillSecret(identity.encrypt, 'tallowmark-fill-enc-v1'))
}
const idEnc = { privateKey: keys.idEnc.privateKey, publicBytes: unhex(identity.idEncPub) }

test('the fixture keys are the ones the app derives', () => {
  assert.equal(hex(keys.sign.publicBytes), ext.signPub)
  assert.equal(hex(keys.enc.publicBytes), ext.encPub)
  assert.equal(hex(keys.reply.publicBytes), ext.replyPub)
  assert.equal(hex(keys.idEnc.publicBytes), identity.idEncPub)
})

// Opens an extension → identity envelope as the app would, to learn the fields it sealed.
function openAsIdentity (text, ct, now = vectors.request.now) {
  return envelope.open(text, { sender: unhex(ext.signPub), ct, recipient: idEnc, now })
}

function pairingOf (grant) {
  return { extension: { sign: keys.sign }, inbox: unhex(identity.inboxKey), idEncPub: unhex(identity.idEncPub), idSignPub: unhex(identity.idSignPub), grant }
}

test('a fill request and an outcome report seal to the fixture bytes', async () => {
  const { header, plain } = await openAsIdentity(vectors.request.envelope, envelope.TYPES.request)
  const request = { ...plain }
  const again = await messages.sealRequest(pairingOf(header.grant), request, scripted(vectors.request.random))
  assert.equal(again, vectors.request.envelope)
  assert.equal(hex(plain.reply), ext.replyPub)

  const outcome = await openAsIdentity(vectors.outcome.envelope, envelope.TYPES.outcome)
  const report = { req: outcome.plain.req, outcome: outcome.plain.outcome, iat: outcome.header.iat, exp: outcome.header.exp }
  assert.equal(await messages.sealOutcome(pairingOf(outcome.header.grant), report, scripted(vectors.outcome.random)),
    vectors.outcome.envelope)
})

test('the answer opens with the one-time reply key and names the login', async () => {
  const request = await openAsIdentity(vectors.request.envelope, envelope.TYPES.request)
  const pairing = pairingOf(request.header.grant)
  const args = { pairing, request: { req: request.plain.req }, reply: keys.reply, now: vectors.response.now }
  const answer = await messages.openResponse(vectors.response.envelope, args)
  assert.deepEqual(answer, { decision: 'ok', reason: undefined, username: 'alice', password: 's3cret' })

  const refusals = [
    ['another request', { ...args, request: { req: new Uint8Array(16) } }, /another request/],
    ['another identity', { ...args, pairing: { ...pairing, idSignPub: keys.sign.publicBytes } }, /not from this browser/],
    ['another reply key', { ...args, reply: { ...keys.enc } }, /does not open/],
    ['too late', { ...args, now: request.header.exp + 1 }, /expired/]
  ]
  for (const [what, a, error] of refusals) {
    await assert.rejects(messages.openResponse(vectors.response.envelope, a), error, what)
  }
})

test('the pairing code and its acceptance are the fixture bytes and digits', async () => {
  const offer = await messages.readOffer(vectors.offer.code)
  assert.ok(offer)
  const code = await messages.pairingOffer({ sign: keys.sign, enc: keys.enc }, offer)
  assert.equal(code, vectors.offer.code)
  assert.equal(await messages.readOffer(code.slice(0, -2) + (code.endsWith('A') ? 'BA' : 'AA')), null)

  const accepted = await messages.openAcceptance(vectors.accept.envelope, {
    extension: { sign: keys.sign, enc: keys.enc }, pairingId: offer.pair, now: vectors.accept.now
  })
  assert.equal(hex(accepted.grant), vectors.accept.grantId)
  assert.equal(hex(accepted.idSignPub), identity.idSignPub)
  assert.equal(hex(accepted.idEncPub), identity.idEncPub)
  assert.equal(hex(accepted.inbox), identity.inboxKey)
  assert.equal(accepted.sas, vectors.offer.sas)
  await assert.rejects(messages.openAcceptance(vectors.accept.envelope, {
    extension: { sign: keys.sign, enc: keys.enc }, pairingId: new Uint8Array(16), now: vectors.accept.now
  }), /malformed/)
})

test('relay requests are signed as the app signs them', async () => {
  const v = vectors.relayAuth
  const signer = await pairFrom('Ed25519', await fillSecret(identity.primary, 'tallowmark-fill-sign-v1'))
  const random = scripted(v.random).bytes
  const headers = await messages.relayHeaders(signer, v.method, v.path, v.now, utf8(v.body), random)
  assert.deepEqual(headers, { 'x-tm-pub': v['x-tm-pub'], 'x-tm-ts': v['x-tm-ts'], 'x-tm-sig': v['x-tm-sig'] })
})

test('each damaged envelope is refused with its text', async () => {
  // The checks the app makes beyond the envelope (recipient, origin policy, code choices) are not
  // the envelope's: those cases open here.
  const beyond = new Set(['wrong-recipient', 'http-origin', 'suffix-rpid', 'bad-codes'])
  for (const n of vectors.negative) {
    const opening = openAsIdentity(n.envelope, envelope.TYPES.request)
    if (beyond.has(n.name)) {
      await assert.doesNotReject(opening, n.name)
    } else {
      await assert.rejects(opening, (e) => e.message === n.error, `${n.name}: ${n.error}`)
    }
  }
})

test('base64url and deterministic CBOR refuse every other form', async () => {
  const { decodeMap } = await lib('cbor')
  for (const text of ['YQ=', 'Y Q', 'Y+Q', 'Y', 'YR']) assert.equal(unb64u(text), null, text)
  assert.equal(b64u(unb64u('YWI')), 'YWI')
  const bad = {
    'keys out of order': 'a2616202616101',
    'a longer integer than needed': 'a161611801',
    'an indefinite map': 'bf616101ff',
    'a repeated key': 'a2616101616102',
    'a tag': 'a16161c105',
    'trailing bytes': 'a161610100',
    'malformed UTF-8': 'a1616162c328'
  }
  for (const [what, bytes] of Object.entries(bad)) {
    assert.equal(decodeMap(unhex(bytes)), null, what)
  }
  assert.deepEqual(decodeMap(unhex('a2616101616202')), { a: 1, b: 2 })
})

test('randomly damaged envelopes are refused with an envelope error, never opened', async () => {
  // A small seeded generator, so that a failure repeats.
  let seed = 8949
  const next = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 8
  const good = vectors.request.envelope
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.='
  for (let round = 0; round < 300; round++) {
    const chars = [...good]
    for (let k = 1 + (next() % 3); k > 0; k--) {
      const at = next() % chars.length
      const c = alphabet[next() % alphabet.length]
      if (next() % 4 === 0) chars.splice(at, 1)
      else chars[at] = c
    }
    const damaged = chars.join('')
    if (damaged === good) continue
    await assert.rejects(openAsIdentity(damaged, envelope.TYPES.request),
      (e) => e instanceof envelope.EnvelopeError, damaged)
  }
})
