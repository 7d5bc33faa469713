// The toolbar's popup: the pairing in a line, "Fill this page", and the state of the last
// request in words.
import * as keystore from './lib/keystore.js'
import { TEXTS } from './lib/texts.js'

const status = document.getElementById('status')
const code = document.getElementById('code')

function show (value) {
  // The pairing line already says what a refusal for want of a pairing would.
  const text = value?.text ?? ''
  status.textContent = text === document.getElementById('pairing').textContent ? '' : text
  status.dataset.state = value?.state ?? ''
  code.hidden = !(value?.state === 'waiting' && value.code)
  code.textContent = value?.code ? `Code ${value.code}` : ''
}

async function init () {
  const pairing = await keystore.pairing()
  document.getElementById('pairing').textContent = !pairing
    ? TEXTS.notPaired
    : pairing.status === 'needs-pair'
      ? TEXTS.keysChanged
      : `Paired with ${pairing.nickname || 'Tallowmark'} through ${pairing.relay}`
  const { status: last } = await chrome.storage.session.get('status')
  show(last)
  chrome.storage.onChanged.addListener((changes, area) => {
    if (area === 'session' && changes.status) show(changes.status.newValue)
  })
  document.getElementById('fill').addEventListener('click', async () => {
    const [tab] = await chrome.tabs.query({ active: true, currentWindow: true })
    if (!tab) return show({ state: 'refused', text: TEXTS.noPage })
    chrome.runtime.sendMessage({ type: 'fill-tab', tabId: tab.id })
  })
  document.getElementById('options').addEventListener('click', (e) => {
    e.preventDefault()
    chrome.runtime.openOptionsPage()
  })
}

init()
