// Which pages the extension fills and which relays it talks to; and that each way a request can
// end has words of its own.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { fileURLToPath, pathToFileURL } from 'node:url'

const here = fileURLToPath(new URL('.', import.meta.url))
const built = process.env.TM_EXTENSION_DIR || `${here}/../../build/browser/chromium`
const lib = (name) => import(pathToFileURL(`${built}/lib/${name}.js`).href)
const { fillableOrigin, relayBase } = await lib('policy')
const { TEXTS, decisionText, relayText } = await lib('texts')

test('only https pages and http pages of this computer are filled, by their origin', () => {
  const cases = [
    ['https://Example.com/login?next=/', 'https://example.com'],
    ['https://example.com:8443/a#b', 'https://example.com:8443'],
    ['http://127.0.0.1:8080/login', 'http://127.0.0.1:8080'],
    ['http://localhost/login', 'http://localhost'],
    ['http://[::1]:3000/', 'http://[::1]:3000'],
    ['http://example.com/login', null],
    ['http://127.0.0.1.example.com/', null],
    ['file:///home/me/login.html', null],
    ['chrome://settings', null],
    ['about:blank', null],
    ['', null]
  ]
  for (const [url, origin] of cases) assert.equal(fillableOrigin(url), origin, url)
})

test('a relay address is https, or http on this computer, without query or credentials', () => {
  const cases = [
    ['https://relay.example.net', 'https://relay.example.net'],
    [' https://relay.example.net/fill/// ', 'https://relay.example.net/fill'],
    ['http://127.0.0.1:8080/', 'http://127.0.0.1:8080'],
    ['http://relay.example.net', null],
    ['https://relay.example.net/?a=1', null],
    ['https://me:pw@relay.example.net', null],
    ['relay.example.net', null]
  ]
  for (const [text, base] of cases) assert.equal(relayBase(text), base, text)
})

test('every ending of a request has words of its own', () => {
  const endings = [
    decisionText({ decision: 'denied', reason: 'user' }),
    decisionText({ decision: 'denied', reason: 'busy' }),
    decisionText({ decision: 'denied', reason: 'code-mismatch' }),
    decisionText({ decision: 'no-match' }),
    decisionText({ decision: 'error' }),
    relayText({ status: 0 }, 'https://relay.example.net'),
    relayText({ status: 410, error: 'keys-changed' }),
    relayText({ status: 404, error: 'no-such-inbox' }),
    relayText({ status: 429, error: 'inbox-full' }),
    relayText({ status: 401, error: 'replayed' }),
    relayText({ status: 500, error: 'http-500' }),
    TEXTS.expired,
    TEXTS.notPaired,
    TEXTS.insecurePage,
    TEXTS.badAnswer,
    TEXTS.filled
  ]
  assert.equal(new Set(endings).size, endings.length)
  assert.match(decisionText({ decision: 'denied', reason: 'user' }), /^Denied/)
  assert.match(relayText({ status: 0 }, 'https://relay.example.net'), /relay\.example\.net/)
  assert.match(relayText({ status: 410, error: 'keys-changed' }), /pair this browser again/)
})

test('the relay client signs the exact path and body it sends and names each refusal', async () => {
  const { RelayClient, RelayFailure } = await lib('relay')
  const crypto = await lib('crypto')
  const { labelled } = crypto
  const { unb64u, utf8 } = await lib('bytes')
  const pair = await globalThis.crypto.subtle.generateKey({ name: 'Ed25519' }, false, ['sign', 'verify'])
  const signer = { privateKey: pair.privateKey, publicBytes: await crypto.rawPublic(pair.publicKey) }
  const sent = []
  let answer = { status: 201, body: '{}' }
  const realFetch = globalThis.fetch
  globalThis.fetch = async (url, init) => {
    sent.push({ url: String(url), ...init })
    if (answer.status === 0) throw new TypeError('connection refused')
    return new Response(answer.body || null, { status: answer.status })
  }
  try {
    const client = new RelayClient('https://relay.example.net/fill', signer, () => 1700000000)
    await client.send('ADDR', 'request', 'REQ', 'tme1.a.b.c')
    const [first] = sent
    assert.equal(first.url, 'https://relay.example.net/fill/v1/send/ADDR')
    assert.equal(first.redirect, 'error')
    const body = new TextDecoder().decode(first.body)
    assert.equal(body, '{"kind":"request","reqId":"REQ","env":"tme1.a.b.c"}')
    const ts = first.headers['x-tm-ts']
    assert.match(ts, /^1700000000\.[A-Za-z0-9_-]{11}$/)
    const message = labelled('tallowmark-relay-auth-v1', utf8('POST'), new Uint8Array([0]), utf8('/fill/v1/send/ADDR'),
      new Uint8Array([0]), utf8(ts), new Uint8Array([0]), await crypto.sha256(first.body))
    assert.ok(await crypto.verify(unb64u(first.headers['x-tm-pub']), message, unb64u(first.headers['x-tm-sig'])))

    const refusals = [
      [{ status: 410, body: '{"error":"keys-changed"}' }, 410, 'keys-changed', /pair this browser again/],
      [{ status: 429, body: '{"error":"inbox-full"}' }, 429, 'inbox-full', /too many waiting/],
      [{ status: 502, body: '<html>' }, 502, 'http-502', /502 http-502/],
      [{ status: 0 }, 0, 'unreachable', /Cannot reach the relay https:\/\/relay\.example\.net\/fill/]
    ]
    for (const [reply, status, error, text] of refusals) {
      answer = reply
      const failure = await client.send('ADDR', 'request', 'REQ', 'x').catch((e) => e)
      assert.ok(failure instanceof RelayFailure, error)
      assert.equal(failure.status, status)
      assert.equal(failure.error, error)
      assert.match(relayText(failure, client.base), text)
    }
  } finally {
    globalThis.fetch = realFetch
  }
})
