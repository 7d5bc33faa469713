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
