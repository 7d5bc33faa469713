// Every state and refusal the popup and the page show, in words.
export const TEXTS = Object.freeze({
  waiting: 'Approve on your computer…',
  filled: 'Filled.',
  denied: 'Denied: the fill was refused in Tallowmark.',
  codeMismatch: 'Denied: the code chosen in Tallowmark was not the one this browser showed.',
  busy: 'Busy: Tallowmark is still deciding earlier requests from this browser. Try again once they are answered.',
  refused: "Tallowmark won't fill this page: its address is not one Tallowmark fills for a saved login.",
  appError: 'Tallowmark could not answer this request. Try again.',
  noMatch: 'No saved login for this site in Tallowmark.',
  expired: 'Expired: no answer from Tallowmark in time. Open Tallowmark and try again. If this browser was paused or ' +
    'removed there (Settings → Browsers), resume it or pair again.',
  notPaired: "This browser is not paired with Tallowmark. Open the extension's options to pair it.",
  keysChanged: "Tallowmark's keys changed: pair this browser again from the extension's options.",
  replayed: 'The relay refused a repeated request. Try again.',
  notRegistered: 'The relay does not know your Tallowmark. Open Tallowmark so that it registers there, then try again.',
  relayFull: 'The relay holds too many waiting requests for Tallowmark. Open Tallowmark, then try again.',
  badAnswer: 'The answer from Tallowmark did not check out, so nothing was filled.',
  insecurePage: 'Tallowmark fills only on https pages (and on http pages of this computer).',
  noPage: 'Open the login page first.',
  noFields: 'No login fields on this page to fill.',
  pageChanged: 'The page changed before the answer came, so nothing was filled.',
  unreachable: (relay) => `Cannot reach the relay ${relay}. Check that it runs and that the address is right.`,
  relayRefused: (status, code) => `The relay refused the request (${status} ${code}).`
})

// The text of a relay failure: {status, error} or a failed fetch (status 0).
export function relayText (failure, relay) {
  if (!failure.status) return TEXTS.unreachable(relay)
  switch (failure.error) {
    case 'keys-changed': return TEXTS.keysChanged
    case 'no-such-inbox': return TEXTS.notRegistered
    case 'inbox-full': return TEXTS.relayFull
    case 'replayed': return TEXTS.replayed
    default: return TEXTS.relayRefused(failure.status, failure.error)
  }
}

// The text of the identity's decision.
export function decisionText ({ decision, reason }) {
  if (decision === 'denied') return reason === 'busy' ? TEXTS.busy : reason === 'code-mismatch' ? TEXTS.codeMismatch : TEXTS.denied
  if (decision === 'no-match') return TEXTS.noMatch
  if (decision === 'error') return TEXTS.refused
  return TEXTS.appError
}
