// Where the hosted AI and account service lives, as fixed by the build. A
// build without an address reaches the development server in development
// and no service otherwise (the address can still be set in Settings).
import { buildConfig } from '../buildConfig'

/** Sent as `client_id` / `clientId` with every token request. */
export const HOSTED_CLIENT_ID = 'tolvan.app'

/** The development server of the service; the page policy allows loopback connections only by IP. */
export const DEVELOPMENT_BASE_URL = 'http://127.0.0.1:3000'

/** The service's page that shows a code to type when the loopback receiver is unavailable. */
export const SSO_CALLBACK_PATH = '/app/sso-callback'

const isDevelopmentBuild = (): boolean => Boolean(import.meta.env?.DEV)

/** A service base as used in requests: trimmed, one trailing "/" removed. */
export function normaliseBaseUrl(url: unknown): string {
  const text = typeof url === 'string' ? url.trim() : ''
  return text.endsWith('/') ? text.slice(0, -1) : text
}

/** Like `normaliseBaseUrl`, but an empty base fails with "zinth_base_url_missing". */
export function requireBaseUrl(url: unknown): string {
  const base = normaliseBaseUrl(url)
  if (!base) throw new Error('zinth_base_url_missing')
  return base
}

/** The build's service base. */
export function buildBaseUrl(): string {
  const configured = normaliseBaseUrl(buildConfig.ZINTH_BASE_URL)
  if (configured) return configured
  return isDevelopmentBuild() ? DEVELOPMENT_BASE_URL : ''
}

/** The redirect page of the typed-code path: the build's, else the callback page of the service in use. */
export function ssoRedirectUri(apiBaseUrl: string): string {
  const configured = typeof buildConfig.ZINTH_SSO_REDIRECT_URI === 'string' ? buildConfig.ZINTH_SSO_REDIRECT_URI.trim() : ''
  if (configured) return configured
  const base = normaliseBaseUrl(apiBaseUrl) || buildBaseUrl()
  return base ? `${base}${SSO_CALLBACK_PATH}` : ''
}

/** The hosted embedding base of a service base. */
export const hostedEmbeddingBase = (apiBaseUrl: string): string => `${normaliseBaseUrl(apiBaseUrl)}/api/v1/ai`
