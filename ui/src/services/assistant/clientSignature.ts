// Client signatures: four headers that prove to the hosted service that a
// request comes from this desktop client. HMAC-SHA256, keyed by the build's
// client secret, over method, URL (no fragment), origin, fingerprint and Unix
// seconds joined by newlines, in standard Base64. The secret, the signature and
// the signed text are never logged. A build without a secret (every build from
// the source tree unless APP_CLIENT_SECRET is given) sends its requests
// unsigned: the service decides whether it takes them.
import { buildConfig } from '../buildConfig'
import { headerSecrets, redactSecrets } from './redactSecrets'

export const DEFAULT_CLIENT_ID = 'desktop:web:v1'
/** The origin under which the desktop shell serves the front end. */
export const FRAMEWORK_PAGE_ORIGIN = 'zinth://app'

export interface SignatureSettings {
  clientId: string
  clientSecret: string
  clientOrigin: string
  signatureUrl: string
}

export interface SignatureOverrides {
  timestamp?: number
  origin?: string
  clientId?: string
  clientSecret?: string
}

export type SignatureHeaders = {
  'X-Client-Id': string
  'X-Client-Fingerprint': string
  'X-Client-Timestamp': string
  'X-Client-Signature': string
}

export const SIGNATURE_HEADER_NAMES = ['X-Client-Id', 'X-Client-Fingerprint', 'X-Client-Timestamp', 'X-Client-Signature']

const trim = (v: unknown): string => (typeof v === 'string' ? v.trim() : '')

let settingsCache: { settings: SignatureSettings; signatureUrl: URL | null } | null = null

/** Reads the build settings once; a signature URL that does not parse is dropped after one warning. */
function settings(): { settings: SignatureSettings; signatureUrl: URL | null } {
  if (settingsCache) return settingsCache
  const s: SignatureSettings = {
    clientId: trim(buildConfig.APP_CLIENT_ID),
    clientSecret: trim(buildConfig.APP_CLIENT_SECRET),
    clientOrigin: trim(buildConfig.APP_CLIENT_ORIGIN),
    signatureUrl: trim(buildConfig.APP_CLIENT_SIGNATURE_URL),
  }
  settingsCache = { settings: s, signatureUrl: parseSignatureUrl(s.signatureUrl) }
  return settingsCache
}

function parseSignatureUrl(value: string): URL | null {
  if (!value) return null
  try {
    return new URL(value)
  } catch {
    console.warn('[client-signature] APP_CLIENT_SIGNATURE_URL is not a valid URL; the request URL is used instead')
    return null
  }
}

/** The signing secret of the build, for cutting it out of error texts. */
export function signingSecrets(): string[] {
  const secret = settings().settings.clientSecret
  return secret ? [secret] : []
}

/** True when requests are signed: the build, or the overrides, carry a secret. */
export function hasSigningSecret(overrides: SignatureOverrides = {}): boolean {
  return !!(trim(overrides.clientSecret) || settings().settings.clientSecret)
}

/** Test seam: replaces the build settings (null restores them). */
export function setSignatureSettingsForTests(s: Partial<SignatureSettings> | null): void {
  if (s === null) {
    settingsCache = null
    return
  }
  const merged: SignatureSettings = {
    clientId: trim(s.clientId),
    clientSecret: trim(s.clientSecret),
    clientOrigin: trim(s.clientOrigin),
    signatureUrl: trim(s.signatureUrl),
  }
  settingsCache = { settings: merged, signatureUrl: parseSignatureUrl(merged.signatureUrl) }
}

function pageOrigin(): string {
  try {
    const origin = typeof window !== 'undefined' ? window.location.origin : ''
    return origin && origin !== 'null' ? origin : ''
  } catch {
    return ''
  }
}

function base64(bytes: ArrayBuffer): string {
  let binary = ''
  for (const b of new Uint8Array(bytes)) binary += String.fromCharCode(b)
  return btoa(binary)
}

/** The URL text that is signed: absolute, without fragment, on the signature URL's scheme and host when one is set. */
export function signedUrlText(url: string, signatureUrl: URL | null = settings().signatureUrl): string {
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    throw new Error(`invalid_url_for_signature: ${url}`)
  }
  parsed.hash = ''
  if (signatureUrl) {
    parsed.protocol = signatureUrl.protocol
    parsed.host = signatureUrl.host
  }
  return parsed.href
}

export async function signatureHeaders(a: {
  url: string
  method?: string
  fingerprint: string
  timestamp?: number
  origin?: string
  clientId?: string
  clientSecret?: string
}): Promise<SignatureHeaders> {
  const { settings: s, signatureUrl } = settings()
  const secret = trim(a.clientSecret) || s.clientSecret
  if (!secret) throw new Error('client_signature_secret_missing')
  const fingerprint = trim(a.fingerprint)
  if (!fingerprint) throw new Error('client_signature_fingerprint_missing')
  const method = (trim(a.method) || 'GET').toUpperCase()
  const origin = trim(a.origin) || pageOrigin() || s.clientOrigin || FRAMEWORK_PAGE_ORIGIN
  const timestamp =
    typeof a.timestamp === 'number' && Number.isFinite(a.timestamp) ? Math.floor(a.timestamp) : Math.floor(Date.now() / 1000)
  const urlText = signedUrlText(a.url, signatureUrl)
  const message = [method, urlText, origin, fingerprint, String(timestamp)].join('\n')

  const subtle = globalThis.crypto?.subtle
  if (!subtle) throw new Error('client_signature_unavailable')
  const enc = new TextEncoder()
  const key = await subtle.importKey('raw', enc.encode(secret), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign'])
  const signature = base64(await subtle.sign('HMAC', key, enc.encode(message)))
  return {
    'X-Client-Id': trim(a.clientId) || s.clientId || DEFAULT_CLIENT_ID,
    'X-Client-Fingerprint': fingerprint,
    'X-Client-Timestamp': String(timestamp),
    'X-Client-Signature': signature,
  }
}

/**
 * A copy of the request options with the four signature headers set over any
 * of the same names; without a secret, an unchanged copy.
 */
export async function signRequestInit(
  url: string,
  init: RequestInit = {},
  fingerprint: string,
  overrides: SignatureOverrides = {},
): Promise<RequestInit> {
  if (!hasSigningSecret(overrides)) return { ...init }
  const signed = await signatureHeaders({ url, method: init.method, fingerprint, ...overrides })
  const headers = new Headers(init.headers)
  for (const [name, value] of Object.entries(signed)) headers.set(name, value)
  return { ...init, headers }
}

export type FetchLike = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>

const PASSED_OPTIONS = ['cache', 'credentials', 'integrity', 'keepalive', 'mode', 'redirect', 'referrer', 'referrerPolicy'] as const
const DEFAULT_OPTIONS: Record<string, unknown> = {
  cache: 'default',
  credentials: 'same-origin',
  integrity: '',
  keepalive: false,
  mode: 'cors',
  redirect: 'follow',
  referrer: 'about:client',
  referrerPolicy: '',
}

function plainHeaders(h: HeadersInit | undefined): Record<string, string> {
  try {
    return Object.fromEntries(new Headers(h).entries())
  } catch {
    return {}
  }
}

/** A fetch that signs every request with the fingerprint from `getFingerprint`. */
export function createSignedFetch(opts: {
  getFingerprint: () => Promise<string> | string
  fetch?: FetchLike
  overrides?: SignatureOverrides
}): FetchLike {
  const platformFetch: FetchLike | undefined = opts.fetch ?? (typeof fetch === 'function' ? fetch.bind(globalThis) : undefined)
  if (!platformFetch) throw new Error('global_fetch_unavailable')
  return async function signedFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
    let request: Request
    try {
      request = new Request(input, init)
    } catch (err) {
      const why = err instanceof Error ? err.message : String(err)
      const secrets = [...signingSecrets(), opts.overrides?.clientSecret, ...headerSecrets(plainHeaders(init?.headers))]
      throw new Error(`signed_fetch_invalid_request: ${redactSecrets(why, secrets)}`)
    }
    const options: RequestInit = { method: request.method, headers: new Headers(request.headers), signal: request.signal }
    for (const name of PASSED_OPTIONS) {
      const value = (request as unknown as Record<string, unknown>)[name]
      if (value !== undefined && value !== DEFAULT_OPTIONS[name]) (options as Record<string, unknown>)[name] = value
    }
    // The body is taken from the caller's options when given (no stream copy needed).
    if (init && 'body' in init && init.body !== undefined) options.body = init.body
    else if (request.body !== null && request.method !== 'GET' && request.method !== 'HEAD') {
      options.body = await request.arrayBuffer()
    }
    if (!hasSigningSecret(opts.overrides)) return platformFetch(request.url, options)
    const fingerprint = await opts.getFingerprint()
    const signed = await signRequestInit(request.url, options, fingerprint, opts.overrides)
    return platformFetch(request.url, signed)
  }
}
