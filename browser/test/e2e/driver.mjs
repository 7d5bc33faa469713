// Plays the user at a real Chromium with the built extension loaded, one command a line on
// stdin, one answer a line on stdout, for the browser fill end-to-end test:
//   pair RELAY        → "code: tm-pair:…" once the options page shows it, then "sas: NNNNNN"
//   lifetime SECONDS  → "ok": requests from now on wait that long for the approval
//   fill              → "code: NN-NN": the login page opened, its key button clicked, waiting
//   result            → "result: STATE|USERNAME|PASSWORD|POPUP TEXT" once the request has ended
//   quit
// The login page is served by the test itself at https://example.com/login. It ends by itself.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { createInterface } from 'node:readline'

// playwright-core from the build's packages (TM_NODE_MODULES), or from this folder's.
const modules = process.env.TM_NODE_MODULES
const { chromium } = createRequire(modules ? `${modules}/` : import.meta.url)('playwright-core')

const extension = process.env.TM_EXTENSION_DIR
const deadline = setTimeout(() => { console.error('driver: out of time'); process.exit(3) }, 280000)
const loginPage = readFileSync(new URL('./login.html', import.meta.url), 'utf8')

const args = [
  `--disable-extensions-except=${extension}`,
  `--load-extension=${extension}`,
  // The relay's certificate is made for this run.
  '--ignore-certificate-errors',
  '--no-first-run',
  '--no-default-browser-check',
  '--password-store=basic'
]
const context = await chromium.launchPersistentContext(process.env.TM_BROWSER_PROFILE, {
  executablePath: process.env.TM_CHROMIUM ?? '/usr/bin/chromium',
  headless: false,
  args,
  ignoreHTTPSErrors: true,
  viewport: { width: 900, height: 700 }
})
await context.route('https://example.com/**', (route) =>
  route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: loginPage }))
const worker = context.serviceWorkers()[0] ?? await context.waitForEvent('serviceworker', { timeout: 30000 })
const extensionId = new URL(worker.url()).host
const say = (line) => process.stdout.write(line + '\n')

let page = null

async function status () {
  return worker.evaluate(async () => (await chrome.storage.session.get('status')).status ?? null)
}

async function pair (relay) {
  const options = await context.newPage()
  await options.goto(`chrome-extension://${extensionId}/options.html`)
  await options.fill('#relay', relay)
  await options.click('#pair')
  await options.waitForFunction(() => document.getElementById('code').value.startsWith('tm-pair:'), null, { timeout: 20000 })
  say(`code: ${await options.inputValue('#code')}`)
  await options.waitForSelector('#digits:not([hidden])', { timeout: 120000 })
  say(`sas: ${(await options.textContent('#digits')).trim()}`)
  await options.close()
}

async function fill () {
  if (!page) page = await context.newPage()
  await page.goto('https://example.com/login')
  await page.bringToFront()
  // The key button lies over the right end of the password field, in a closed shadow root: it
  // is clicked where a user clicks it.
  await page.waitForFunction(() => document.querySelectorAll('tallowmark-key').length === 2, null, { timeout: 20000 })
  const field = await page.locator('#password').boundingBox()
  await page.mouse.click(field.x + field.width - 15, field.y + field.height / 2)
  const start = Date.now()
  for (;;) {
    const s = await status()
    if (s?.state === 'waiting') return say(`code: ${s.code}`)
    if (s && s.state !== 'waiting' && s.at >= start) return say(`code: none ${s.state}|${s.text}`)
    if (Date.now() - start > 30000) return say('code: none')
    await new Promise((resolve) => setTimeout(resolve, 200))
  }
}

async function result () {
  const start = Date.now()
  let s = await status()
  while (s?.state === 'waiting' && Date.now() - start < 200000) {
    await new Promise((resolve) => setTimeout(resolve, 250))
    s = await status()
  }
  const popup = await context.newPage()
  await popup.goto(`chrome-extension://${extensionId}/popup.html`)
  await popup.waitForFunction(() => document.getElementById('status').textContent !== '', null, { timeout: 10000 })
  const popupText = (await popup.textContent('#status')).trim()
  await popup.close()
  const username = await page.inputValue('#username')
  const password = await page.inputValue('#password')
  say(`result: ${s?.state}|${username}|${password}|${popupText}`)
}

const commands = {
  pair: (rest) => pair(rest),
  lifetime: async (rest) => {
    await worker.evaluate((n) => chrome.storage.local.set({ requestLifetime: n }), Number(rest))
    say('ok')
  },
  fill: () => fill(),
  result: () => result()
}

say('ready')
for await (const line of createInterface({ input: process.stdin })) {
  const [command, ...rest] = line.trim().split(' ')
  if (command === 'quit') break
  try {
    await (commands[command] ?? (() => say(`error: unknown command ${command}`)))(rest.join(' '))
  } catch (e) {
    say(`error: ${String(e.message).split('\n')[0]}`)
  }
}
await context.close()
clearTimeout(deadline)
