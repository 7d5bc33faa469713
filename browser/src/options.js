// Pairing: the relay address in, a pairing code out to paste into Tallowmark, then the
// comparison digits to check against the app's. The offer is answered through the relay.
import { b64u } from './lib/bytes.js'
import { randomBytes } from './lib/crypto.js'
import { EnvelopeError } from './lib/envelope.js'
import * as keystore from './lib/keystore.js'
import { openAcceptance, pairingOffer } from './lib/messages.js'
import { relayBase } from './lib/policy.js'
import { RelayClient, RelayFailure } from './lib/relay.js'
import { relayText } from './lib/texts.js'

const OFFER_LIFETIME = 300
const $ = (id) => document.getElementById(id)
const now = () => Math.floor(Date.now() / 1000)

function say (text) {
  $('status').textContent = text
}

async function showCurrent () {
  const p = await keystore.pairing()
  $('forget').hidden = !p
  if (!p) {
    $('current').textContent = 'Not paired yet.'
  } else if (p.status === 'needs-pair') {
    $('current').textContent = "Tallowmark's keys changed: make a new pairing code and pair this browser again."
    $('relay').value = p.relay
  } else {
    $('current').textContent = `Paired with ${p.nickname || 'Tallowmark'} as "${p.label}" through ${p.relay}.`
    $('relay').value = p.relay
  }
}

function browserName () {
  const ua = navigator.userAgent
  const name = ua.includes('Firefox/') ? 'Firefox' : ua.includes('Chrome/') ? 'Chromium' : 'Browser'
  const os = /Linux/.test(ua) ? 'Linux' : /Mac OS/.test(ua) ? 'macOS' : /Windows/.test(ua) ? 'Windows' : ''
  return os ? `${name} on ${os}` : name
}

async function pair (relayText_) {
  const relay = relayBase(relayText_)
  if (!relay) return say('The relay address must be an https address (or http on this computer).')
  const keys = await keystore.extensionKeys()
  const pairId = randomBytes(16)
  const iat = now()
  const exp = iat + OFFER_LIFETIME
  const code = await pairingOffer(keys, { pair: pairId, relay, browser: browserName(), iat, exp })
  $('code').value = code
  $('offer').hidden = false
  $('digits').hidden = true
  say('Waiting for Tallowmark to accept the code… Keep this page open until the digits show.')
  const client = new RelayClient(relay, keys.sign)
  try {
    const env = await client.waitFor(`/v1/pair/${b64u(pairId)}`, exp)
    if (!env) return say('The pairing code expired before Tallowmark accepted it. Make a new one.')
    const accepted = await openAcceptance(env, { extension: keys, pairingId: pairId, now: now() })
    await keystore.put('pairing', {
      relay,
      inbox: accepted.inbox,
      idSignPub: accepted.idSignPub,
      idEncPub: accepted.idEncPub,
      grant: accepted.grant,
      label: accepted.label,
      nickname: accepted.nickname,
      sas: accepted.sas,
      pairedAt: now(),
      status: 'active'
    })
    $('offer').hidden = true
    say(`Paired with ${accepted.nickname || 'Tallowmark'}. Check that Tallowmark shows the same digits:`)
    $('digits').textContent = accepted.sas
    $('digits').hidden = false
    showCurrent()
  } catch (e) {
    if (e instanceof RelayFailure) return say(relayText(e, relay))
    if (e instanceof EnvelopeError) return say('The acceptance from the relay did not check out. Make a new code.')
    say(`Pairing failed: ${e.message}`)
  }
}

$('start').addEventListener('submit', (e) => {
  e.preventDefault()
  pair($('relay').value)
})
$('copy').addEventListener('click', () => navigator.clipboard.writeText($('code').value))
$('forget').addEventListener('click', async () => {
  await keystore.remove('pairing')
  say('This browser is no longer paired.')
  showCurrent()
})
showCurrent()
