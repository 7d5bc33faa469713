// Runs in the top-level page only: a small key button in login fields asks for the page's
// login, and a login is filled only when the background hands one over for this very origin.
(() => {
  if (window.top !== window) return
  let bubble = null

  function visible (input) {
    return input.offsetParent !== null && !input.disabled && !input.readOnly
  }

  function passwordFields () {
    return [...document.querySelectorAll('input[type="password"]')].filter(visible)
  }

  // The text field just before the password field in its form (or the page).
  function usernameFieldFor (password) {
    const scope = password.form ?? document
    const inputs = [...scope.querySelectorAll('input')].filter(visible)
    const at = inputs.indexOf(password)
    for (let i = at - 1; i >= 0; i--) {
      const type = (inputs[i].type || 'text').toLowerCase()
      if (['text', 'email', 'tel'].includes(type)) return inputs[i]
      if (type === 'password') break
    }
    return null
  }

  function setValue (input, value) {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set
    setter.call(input, value)
    input.dispatchEvent(new Event('input', { bubbles: true }))
    input.dispatchEvent(new Event('change', { bubbles: true }))
  }

  function showBubble (status, near) {
    if (!bubble) {
      bubble = document.createElement('div')
      bubble.className = 'tallowmark-bubble'
      bubble.setAttribute('role', 'status')
      document.body.appendChild(bubble)
    }
    bubble.textContent = status.code && status.state === 'waiting' ? `${status.text} Code ${status.code}` : status.text
    const anchor = near ?? passwordFields()[0]
    if (anchor) {
      const r = anchor.getBoundingClientRect()
      bubble.style.top = `${window.scrollY + r.bottom + 4}px`
      bubble.style.left = `${window.scrollX + r.left}px`
    }
    if (status.state !== 'waiting') setTimeout(() => bubble?.textContent === status.text && bubble.remove(), 8000)
  }

  // The key button sits over the right end of the field, in a closed shadow root of its own,
  // so that the page's styles neither change it nor see into it.
  const buttons = new Map()
  const SIZE = 20

  function place (input, host) {
    const r = input.getBoundingClientRect()
    host.style.display = visible(input) && r.width > 2 * SIZE ? 'block' : 'none'
    host.style.top = `${window.scrollY + r.top + (r.height - SIZE) / 2}px`
    host.style.left = `${window.scrollX + r.right - SIZE - 4}px`
  }

  function placeAll () {
    for (const [input, host] of buttons) {
      if (input.isConnected) {
        place(input, host)
      } else {
        host.remove()
        buttons.delete(input)
      }
    }
  }

  // A key drawn in SVG: no font on the machine has to have it.
  function keyIcon () {
    const ns = 'http://www.w3.org/2000/svg'
    const svg = document.createElementNS(ns, 'svg')
    svg.setAttribute('viewBox', '0 0 24 24')
    svg.setAttribute('width', '14')
    svg.setAttribute('height', '14')
    svg.setAttribute('aria-hidden', 'true')
    const path = document.createElementNS(ns, 'path')
    path.setAttribute('d', 'M14.5 3a6.5 6.5 0 0 0-6.2 8.4L2 17.7V22h4.3v-2.3h2.3v-2.3h2.3l1.7-1.7A6.5 6.5 0 1 0 14.5 3zm2 3.2a1.8 1.8 0 1 1 0 3.6 1.8 1.8 0 0 1 0-3.6z')
    path.setAttribute('fill', '#3b6ea5')
    svg.append(path)
    return svg
  }

  function addButton (input) {
    if (buttons.has(input)) return
    const host = document.createElement('tallowmark-key')
    host.style.cssText = `all: initial; position: absolute; z-index: 2147483647; width: ${SIZE}px; height: ${SIZE}px;`
    const root = host.attachShadow({ mode: 'closed' })
    const style = document.createElement('style')
    style.textContent = `button { all: initial; cursor: pointer; display: flex; align-items: center;
      justify-content: center; width: ${SIZE}px; height: ${SIZE}px; border-radius: 4px; }
      button:hover { background: rgba(0, 0, 0, 0.08); }
      button:focus-visible { outline: 2px solid #3b6ea5; }`
    const button = document.createElement('button')
    button.type = 'button'
    button.append(keyIcon())
    button.title = 'Fill with Tallowmark'
    button.setAttribute('aria-label', 'Fill with Tallowmark')
    button.addEventListener('click', (event) => {
      event.preventDefault()
      event.stopPropagation()
      // A click that the page made up is no click of the user's.
      if (!event.isTrusted) return
      chrome.runtime.sendMessage({ type: 'fill-here' })
    })
    root.append(style, button)
    document.body.appendChild(host)
    buttons.set(input, host)
    place(input, host)
  }

  function scan () {
    for (const password of passwordFields()) {
      addButton(password)
      const username = usernameFieldFor(password)
      if (username) addButton(username)
    }
  }

  chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (sender.id !== chrome.runtime.id) return false
    if (message.type === 'status') {
      bubble?.remove()
      bubble = null
      showBubble(message.status)
      return false
    }
    if (message.type === 'fill') {
      if (location.origin !== message.origin) {
        sendResponse({ filled: false, reason: 'The page changed before the answer came, so nothing was filled.' })
        return false
      }
      const password = passwordFields()[0]
      if (!password) {
        sendResponse({ filled: false, reason: 'No login fields on this page to fill.' })
        return false
      }
      const username = usernameFieldFor(password)
      if (username && message.username) setValue(username, message.username)
      if (message.password) setValue(password, message.password)
      sendResponse({ filled: true })
    }
    return false
  })

  scan()
  new MutationObserver(() => {
    scan()
    placeAll()
  }).observe(document.body, { childList: true, subtree: true })
  window.addEventListener('resize', placeAll, { passive: true })
  window.addEventListener('scroll', placeAll, { passive: true, capture: true })
})()
