// How the account endpoints of the hosted service answer: a {code, data}
// envelope on success, an error text in one of four members on failure.
// Everything here is pure, so the tables of cases can run without a network.

const text = (v: unknown): string => (typeof v === 'string' && v.trim() ? v : '')
const record = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null

/** Error texts of the service that mean the user is not signed in, or that the sign-in was refused. */
export function mapServiceError(message: string): string {
  const m = message.toLowerCase()
  if (m.includes('no auth') || m.includes('sign in') || m.includes('unauthorized') || (m.includes('token') && m.includes('expired'))) {
    return 'zinth_not_logged_in'
  }
  if (m.includes('invalid') && m.includes('credentials')) return 'zinth_login_failed'
  return message
}

/** True when a failure means that the user is not (or no longer) signed in. */
export function meansSignedOut(err: unknown): boolean {
  const message = err instanceof Error ? err.message : typeof err === 'string' ? err : ''
  const m = message.toLowerCase()
  return message === 'zinth_not_logged_in' || m.includes('no auth') || m.includes('sign in')
}

function parse(body: string): { json: unknown; error: unknown } {
  if (!body.trim()) return { json: undefined, error: null }
  try {
    return { json: JSON.parse(body), error: null }
  } catch (err) {
    return { json: undefined, error: err }
  }
}

/**
 * The result of one account request given its status and body text, or the
 * mapped error it fails with.
 */
export function accountResult(status: number, body: string): unknown {
  const { json, error } = parse(body)
  const obj = record(json)
  const ok = status >= 200 && status < 300
  if (!ok) {
    const err = record(obj?.error)
    let message = text(err?.code) || text(obj?.code) || text(err?.message) || text(obj?.message)
    // A 401 without an error text is a refused token, whatever else its body holds.
    if (!message && status !== 401) message = text(body).trim()
    if (!message) message = status === 401 ? 'zinth_not_logged_in' : `HTTP ${status}`
    throw new Error(mapServiceError(message))
  }
  if (obj && typeof obj.code === 'number' && obj.code !== 0) {
    throw new Error(mapServiceError(text(obj.message) || 'zinth_request_failed'))
  }
  if (error) throw error
  if (json === undefined) return {}
  if (obj && 'data' in obj && obj.data !== undefined) return obj.data
  return json
}

const NETWORK_TEXTS = ['failed to fetch', 'networkerror', 'load failed', 'connection refused', 'fetch failed']

/** What a failed code exchange tells the user: network and server failures get their own codes. */
export function signInError(err: unknown): unknown {
  const message = err instanceof Error ? err.message : typeof err === 'string' ? err : ''
  const lower = message.toLowerCase()
  if (NETWORK_TEXTS.some((t) => lower.includes(t))) return new Error('network_error')
  const http = /^\s*http\s+(\d{3})\s*$/i.exec(message)
  if (http) {
    const status = Number(http[1])
    if (status === 404) return new Error('zinth_server_unreachable')
    if (status >= 500) return new Error('server_error')
  }
  return err
}
