// The extension's background: asks Tallowmark for the login of the page in front, on a click
// only, and fills the answer into that page.
import { b64u } from './lib/bytes.js'
import { newAgreementKey, randomBytes, rawPublic } from './lib/crypto.js'
import { EnvelopeError } from './lib/envelope.js'
import * as keystore from './lib/keystore.js'
import { codeChoices, openResponse, sealOutcome, sealRequest } from './lib/messages.js'
import { fillableOrigin } from './lib/policy.js'
import { RelayClient, RelayFailure } from './lib/relay.js'
import { TEXTS, decisionText, relayText } from './lib/texts.js'

const DEFAULT_LIFETIME = 120
const now = () => Math.floor(Date.now() / 1000)

async function showStatus (tabId, status) {
  const value = { ...status, tabId, at: Date.now() }
  await chrome.storage.session.set({ status: value })
  if (tabId !== undefined) chrome.tabs.sendMessage(tabId, { type: 'status', status: value }, { frameId: 0 }).catch(() => {})
}

// Seconds a request may wait for the approval (a stored override serves the tests).
async function requestLifetime () {
  const { requestLifetime } = await chrome.storage.local.get('requestLifetime')
  return Number.isInteger(requestLifetime) && requestLifetime >= 10 && requestLifetime <= 300 ? requestLifetime : DEFAULT_LIFETIME
}

function pairingKeys (stored, keys) {
  return {
    extension: keys,
    inbox: stored.inbox,
    idSignPub: stored.idSignPub,
    idEncPub: stored.idEncPub,
    grant: stored.grant
  }
}

let running = null

async function fill (tab) {
  if (!tab || tab.id === undefined) return showStatus(undefined, { state: 'refused', text: TEXTS.noPage })
  const origin = fillableOrigin(tab.url ?? '')
  if (!origin) return showStatus(tab.id, { state: 'refused', text: TEXTS.insecurePage })
  const stored = await keystore.pairing()
  if (!stored) return showStatus(tab.id, { state: 'refused', text: TEXTS.notPaired })
  if (stored.status === 'needs-pair') return showStatus(tab.id, { state: 'refused', text: TEXTS.keysChanged })
  const keys = await keystore.extensionKeys()
  const pairing = pairingKeys(stored, keys)
  const relay = new RelayClient(stored.relay, keys.sign)
  const reply = await newAgreementKey()
  const replyKey = { privateKey: reply.privateKey, publicBytes: await rawPublic(reply.publicKey) }
  const iat = now()
  const { code, codes } = codeChoices()
  const request = {
    kind: 'fill',
    req: randomBytes(16),
    reply: replyKey.publicBytes,
    origin,
    rpId: new URL(origin).hostname,
    title: tab.title ?? '',
    code,
    codes,
    iat,
    exp: iat + (await requestLifetime())
  }
  // A background that waits on the network alone may be stopped; calls into the browser keep it.
  const keepAlive = setInterval(() => chrome.runtime.getPlatformInfo(), 20000)
  try {
    const env = await sealRequest(pairing, request)
    await showStatus(tab.id, { state: 'waiting', text: TEXTS.waiting, code })
    const reqId = b64u(request.req)
    await relay.send(b64u(stored.inbox), 'request', reqId, env)
    const answerEnv = await relay.waitFor(`/v1/resp/${reqId}`, request.exp + 5)
    if (!answerEnv) return showStatus(tab.id, { state: 'expired', text: TEXTS.expired })
    let answer
    try {
      answer = await openResponse(answerEnv, { pairing, request, reply: replyKey, now: now() })
    } catch (e) {
      if (e instanceof EnvelopeError) return showStatus(tab.id, { state: 'refused', text: TEXTS.badAnswer })
      throw e
    }
    if (answer.decision !== 'ok') {
      const state = answer.decision === 'denied' ? answer.reason ?? 'user' : answer.decision
      return showStatus(tab.id, { state, text: decisionText(answer) })
    }
    let result
    try {
      // The tab must still show the origin the login was asked for.
      const current = await chrome.tabs.get(tab.id)
      if (fillableOrigin(current.url ?? '') !== origin) throw new Error('navigated away')
      result = await chrome.tabs.sendMessage(tab.id, { type: 'fill', origin, username: answer.username, password: answer.password }, { frameId: 0 })
    } catch {
      result = { filled: false, reason: TEXTS.pageChanged }
    }
    const outcome = result?.filled ? 'filled' : result?.reason ?? TEXTS.pageChanged
    const t = now()
    const report = await sealOutcome(pairing, { req: request.req, outcome, iat: t, exp: t + 60 })
    relay.send(b64u(stored.inbox), 'outcome', reqId, report).catch(() => {})
    await showStatus(tab.id, result?.filled ? { state: 'filled', text: TEXTS.filled } : { state: 'refused', text: outcome })
  } catch (e) {
    if (e instanceof RelayFailure) {
      if (e.error === 'keys-changed') await keystore.put('pairing', { ...stored, status: 'needs-pair' })
      return showStatus(tab.id, { state: e.error === 'keys-changed' ? 'keys-changed' : 'relay', text: relayText(e, stored.relay) })
    }
    return showStatus(tab.id, { state: 'refused', text: `${TEXTS.appError} (${e.message})` })
  } finally {
    clearInterval(keepAlive)
  }
}

// One fill at a time: a second click while one waits shows the one that waits.
function startFill (tab) {
  if (!running) running = fill(tab).finally(() => { running = null })
  return running
}

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message?.type === 'fill-here') {
    // Only the page's own top-level frame may ask, and only for itself.
    if (sender.id !== chrome.runtime.id || !sender.tab || sender.frameId !== 0) return false
    startFill(sender.tab)
    sendResponse({ started: true })
    return false
  }
  // The popup names the tab in front of its own window; content scripts cannot send this.
  if (message?.type === 'fill-tab' && sender.id === chrome.runtime.id && !sender.tab && Number.isInteger(message.tabId)) {
    chrome.tabs.get(message.tabId).then(startFill, () => startFill(undefined))
    sendResponse({ started: true })
    return false
  }
  return false
})

