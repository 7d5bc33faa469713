// Which pages the extension fills: the top-level page only, on https, or on http when the
// page is on this computer.
const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]'])

export function isLoopback (url) {
  return LOOPBACK.has(url.hostname)
}

// The page's origin when it may be filled; null otherwise.
export function fillableOrigin (pageUrl) {
  let url
  try {
    url = new URL(pageUrl)
  } catch {
    return null
  }
  if (url.protocol === 'https:' || (url.protocol === 'http:' && isLoopback(url))) return url.origin
  return null
}

// A relay address the extension talks to: https, or http on this computer; the base URL
// without a trailing "/", or null.
export function relayBase (text) {
  let url
  try {
    url = new URL(text.trim())
  } catch {
    return null
  }
  if (url.search || url.hash || url.username || url.password) return null
  if (!(url.protocol === 'https:' || (url.protocol === 'http:' && isLoopback(url)))) return null
  return url.origin + url.pathname.replace(/\/+$/, '')
}
