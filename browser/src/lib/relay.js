// The extension's side of the relay: envelopes left in the identity's inbox, answers fetched by
// long polls. Every request is signed with the extension's key.
import { utf8 } from './bytes.js'
import { relayHeaders } from './messages.js'

export class RelayFailure extends Error {
  constructor (status, error) {
    super(`relay ${status} ${error}`)
    this.status = status
    this.error = error
  }
}

export class RelayClient {
  // base: the relay's address without a trailing "/"; signer: the extension's Ed25519 key.
  constructor (base, signer, clock = () => Math.floor(Date.now() / 1000)) {
    this.base = base
    this.prefix = new URL(base).pathname.replace(/\/+$/, '')
    this.signer = signer
    this.clock = clock
  }

  async call (method, path, { body, query, timeoutMs = 20000 } = {}) {
    const full = this.prefix + path
    const bytes = body === undefined ? new Uint8Array() : utf8(JSON.stringify(body))
    const headers = await relayHeaders(this.signer, method, full, this.clock(), bytes)
    if (body !== undefined) headers['content-type'] = 'application/json'
    const url = new URL(this.base)
    url.pathname = full
    if (query) url.search = query
    let response
    try {
      response = await fetch(url, {
        method,
        headers,
        body: body === undefined ? undefined : bytes,
        redirect: 'error',
        cache: 'no-store',
        credentials: 'omit',
        signal: AbortSignal.timeout(timeoutMs)
      })
    } catch {
      throw new RelayFailure(0, 'unreachable')
    }
    const text = await response.text().catch(() => '')
    let json = null
    try {
      json = text ? JSON.parse(text) : null
    } catch {
      json = null
    }
    return { status: response.status, json }
  }

  static failure ({ status, json }) {
    return new RelayFailure(status, typeof json?.error === 'string' ? json.error : `http-${status}`)
  }

  async send (address, kind, reqId, env) {
    const r = await this.call('POST', `/v1/send/${address}`, { body: { kind, reqId, env } })
    if (r.status !== 201) throw RelayClient.failure(r)
  }

  // The envelope left at "/v1/resp/<id>" or "/v1/pair/<id>", or null once the deadline (in
  // seconds since the epoch) has passed.
  async waitFor (path, deadline) {
    for (;;) {
      const left = deadline - this.clock()
      if (left <= 0) return null
      const wait = Math.max(1, Math.min(25, left))
      const r = await this.call('GET', path, { query: `wait=${wait}`, timeoutMs: (wait + 10) * 1000 })
      if (r.status === 200 && typeof r.json?.env === 'string') return r.json.env
      if (r.status !== 204) throw RelayClient.failure(r)
    }
  }
}
