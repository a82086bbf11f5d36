// The hosted service's client: stateless operations over HTTP that keep the
// account tokens, the AI token, the session and the device id in the secret
// store. Every request is a signed POST with a JSON body. Tokens, codes and
// verifiers go into request bodies and headers only: nothing here logs them.
import { hasSigningSecret, signingSecrets, signRequestInit, type FetchLike } from './clientSignature'
import { accountResult } from './hostedAnswer'
import { HOSTED_CLIENT_ID, requireBaseUrl } from './hostedConfig'
import { strategyOfPlan, type ModelStrategy } from './hostedModels'
import { redactSecrets } from './redactSecrets'

export interface AuthTokens {
  accessToken: string
  refreshToken: string
  tokenType: string
  /** ms since epoch */
  expiresAt: number
}

export interface AiToken {
  accessToken: string
  expiresAt: number
  scope: string[]
}

export interface HostedSession {
  userId: string
  userEmail: string
}

/** The secret-store records the client keeps (the `zinth` local store). */
export interface HostedRecords {
  getSession(): Promise<unknown>
  setSession(session: HostedSession): Promise<void>
  clearSession(): Promise<void>
  getAuthTokens(): Promise<unknown>
  setAuthTokens(tokens: AuthTokens): Promise<void>
  clearAuthTokens(): Promise<void>
  getAiToken(): Promise<unknown>
  setAiToken(token: AiToken): Promise<void>
  clearAiToken(): Promise<void>
  getServiceBaseUrl(): Promise<string | null>
  setServiceBaseUrl(url: string | null): Promise<void>
  getDeviceFingerprint(): Promise<unknown>
  setDeviceFingerprint(id: string): Promise<void>
}

export interface HostedClientDeps {
  records: HostedRecords
  fetch?: FetchLike
  /** ms since epoch */
  now?: () => number
  randomUUID?: () => string
}

/** Tokens with less validity left than this are renewed before use. */
export const TOKEN_MARGIN_MS = 60_000

const DEFAULT_SCOPE = ['chat']

const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const obj = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {})

function storedTokens(raw: unknown): AuthTokens | null {
  const r = obj(raw)
  const accessToken = str(r.accessToken)
  const refreshToken = str(r.refreshToken)
  if (!accessToken || !refreshToken) return null
  return { accessToken, refreshToken, tokenType: str(r.tokenType) || 'Bearer', expiresAt: Number(r.expiresAt) }
}

function storedAiToken(raw: unknown): AiToken | null {
  const r = obj(raw)
  const accessToken = str(r.accessToken)
  if (!accessToken) return null
  const scope = Array.isArray(r.scope) ? r.scope.filter((s): s is string => typeof s === 'string') : []
  return { accessToken, expiresAt: Number(r.expiresAt), scope }
}

function scopeList(scope: unknown): string[] {
  const list = Array.isArray(scope) ? scope.filter((s): s is string => typeof s === 'string' && s.trim() !== '') : []
  return list.length ? list : [...DEFAULT_SCOPE]
}

/** Arguments of `ensureAiToken`: positional, or one options object. */
export interface AiTokenOptions {
  baseUrl: string
  scope?: string[]
  clientId?: string
}

export function createHostedClient(deps: HostedClientDeps) {
  const { records } = deps
  const now = deps.now ?? (() => Date.now())
  const doFetch: FetchLike = deps.fetch ?? ((input, init) => fetch(input, init))
  const randomUUID = deps.randomUUID ?? (() => crypto.randomUUID())

  let deviceId: Promise<string> | null = null
  // One refresh per service and one AI-token request per service and scope
  // set at a time: a rotating refresh token may be used once only, so a
  // second concurrent refresh would be refused and end the session.
  const refreshing = new Map<string, Promise<string>>()
  const aiRequests = new Map<string, Promise<string>>()
  // Counts the sign-outs. An answer to a request begun before one stores
  // nothing: a refresh or profile still on its way must not bring back the
  // records the sign-out removed.
  let signOuts = 0
  const stillSignedIn = (seen: number): void => {
    if (seen !== signOuts) throw new Error('zinth_not_logged_in')
  }

  const expiresAt = (expiresIn: unknown): number => {
    const seconds = Number(expiresIn)
    return now() + (Number.isFinite(seconds) ? Math.max(0, seconds) : 0) * 1000
  }
  const fresh = (at: number): boolean => Number.isFinite(at) && at - now() > TOKEN_MARGIN_MS

  /** The device id (also every signed request's fingerprint): created on first need and kept for good. */
  function ensureDeviceId(): Promise<string> {
    deviceId ??= (async () => {
      const stored = await records.getDeviceFingerprint()
      if (typeof stored === 'string' && stored.trim()) return stored.trim()
      const created = randomUUID()
      await records.setDeviceFingerprint(created)
      return created
    })().catch((err) => {
      deviceId = null
      throw err
    })
    return deviceId
  }

  /** One signed POST to an account endpoint; the answer's result, or its mapped error. */
  async function post(baseUrl: string, path: string, body: unknown, bearer?: string): Promise<unknown> {
    const url = `${requireBaseUrl(baseUrl)}${path}`
    const headers: Record<string, string> = { 'Content-Type': 'application/json' }
    if (bearer) headers.Authorization = `Bearer ${bearer}`
    const init = await signRequestInit(url, { method: 'POST', headers, body: JSON.stringify(body) }, await ensureDeviceId())
    const res = await doFetch(url, init)
    let text = ''
    try {
      text = await res.text()
    } catch {
      text = ''
    }
    try {
      return accountResult(res.status, text)
    } catch (err) {
      // A service that echoes the request must not put its code or tokens in front of the user.
      if (err instanceof Error) err.message = redactSecrets(err.message, requestSecrets(body, bearer))
      if (!res.ok && unsignedRefused(res.status, err, bearer)) throw new Error('zinth_client_unsigned_refused')
      // A token the service refuses ends the session, whatever the answer's body says.
      if (res.status === 401 && bearer) throw new Error('zinth_not_logged_in')
      throw err
    }
  }

  /** An unsigned request (a build without a signing secret) the service would not take. */
  function unsignedRefused(status: number, err: unknown, bearer?: string): boolean {
    if (hasSigningSecret()) return false
    const message = err instanceof Error ? err.message.toLowerCase() : ''
    return message.includes('signature') || (!bearer && (status === 401 || status === 403))
  }

  /** What a request carries that no error text may repeat: the bearer token, codes, verifiers and refresh tokens. */
  function requestSecrets(body: unknown, bearer?: string): string[] {
    const values = Object.entries(obj(body))
      .filter(([name, value]) => typeof value === 'string' && name !== 'deviceId' && name !== 'clientId')
      .map(([, value]) => value as string)
    return [...values, ...(bearer ? [bearer] : []), ...signingSecrets()]
  }

  function tokensOf(answer: unknown): AuthTokens {
    const a = obj(answer)
    const accessToken = str(a.access_token)
    // An answer without an access token is no sign-in, whatever its status.
    if (!accessToken) throw new Error('zinth_request_failed')
    return {
      accessToken,
      refreshToken: str(a.refresh_token),
      tokenType: str(a.token_type) || 'Bearer',
      expiresAt: expiresAt(a.expires_in),
    }
  }

  async function getSession(): Promise<HostedSession | null> {
    const raw = await records.getSession()
    if (!raw || typeof raw !== 'object') return null
    const r = obj(raw)
    return { userId: str(r.userId), userEmail: str(r.userEmail) }
  }

  async function exchangeAuthCode(
    baseUrl: string,
    code: string,
    codeVerifier: string,
    deviceIdValue: string,
    clientId: string = HOSTED_CLIENT_ID,
  ): Promise<HostedSession> {
    const base = requireBaseUrl(baseUrl)
    const trimmed = typeof code === 'string' ? code.trim() : ''
    if (!trimmed) throw new Error('missing_verification_code')
    const answer = await post(base, '/api/app/auth/token', {
      code: trimmed,
      code_verifier: codeVerifier,
      deviceId: deviceIdValue,
      clientId,
    })
    const tokens = tokensOf(answer)
    const user = obj(obj(answer).user)
    const session = { userId: str(user.id), userEmail: str(user.email) }
    // Three keys of their own: written side by side, so the user waits for one round trip.
    await Promise.all([records.setAuthTokens(tokens), records.clearAiToken(), records.setSession(session)])
    return session
  }

  async function refreshAuthToken(
    baseUrl: string,
    refreshToken: string,
    deviceIdValue: string,
    clientId: string = HOSTED_CLIENT_ID,
  ): Promise<AuthTokens> {
    const answer = await post(baseUrl, '/api/app/auth/refresh', {
      refresh_token: refreshToken,
      deviceId: deviceIdValue,
      clientId,
    })
    return tokensOf(answer)
  }

  async function ensureAccessToken(baseUrl: string, clientId: string = HOSTED_CLIENT_ID): Promise<string> {
    const base = requireBaseUrl(baseUrl)
    const tokens = storedTokens(await records.getAuthTokens())
    if (!tokens) throw new Error('zinth_not_logged_in')
    if (fresh(tokens.expiresAt)) return tokens.accessToken
    let flight = refreshing.get(base)
    if (!flight) {
      flight = (async () => {
        const seen = signOuts
        // Read again inside the flight: an earlier one may have renewed the pair meanwhile.
        const current = storedTokens(await records.getAuthTokens())
        if (!current) throw new Error('zinth_not_logged_in')
        if (fresh(current.expiresAt)) return current.accessToken
        const next = await refreshAuthToken(base, current.refreshToken, await ensureDeviceId(), clientId)
        stillSignedIn(seen)
        await records.setAuthTokens(next)
        await records.clearAiToken()
        return next.accessToken
      })().finally(() => refreshing.delete(base))
      refreshing.set(base, flight)
    }
    return flight
  }

  async function ensureAiToken(
    baseOrOptions: string | AiTokenOptions,
    scopeArg?: string[],
    clientIdArg?: string,
  ): Promise<string> {
    const o: AiTokenOptions =
      typeof baseOrOptions === 'object' && baseOrOptions !== null
        ? baseOrOptions
        : { baseUrl: baseOrOptions, scope: scopeArg, clientId: clientIdArg }
    const base = requireBaseUrl(o.baseUrl)
    const scope = scopeList(o.scope)
    const clientId = o.clientId || HOSTED_CLIENT_ID
    const covers = (t: AiToken | null): t is AiToken => !!t && fresh(t.expiresAt) && scope.every((s) => t.scope.includes(s))
    const cached = storedAiToken(await records.getAiToken())
    if (covers(cached)) return cached.accessToken
    const key = `${base}\n${[...new Set(scope)].sort().join(' ')}`
    let flight = aiRequests.get(key)
    if (!flight) {
      flight = (async () => {
        const seen = signOuts
        const accessToken = await ensureAccessToken(base, clientId)
        const answer = obj(await post(base, '/api/app/ai/token', { scope, deviceId: await ensureDeviceId(), clientId }, accessToken))
        const token = str(answer.ai_access_token)
        if (!token) throw new Error('zinth_request_failed')
        const answered = Array.isArray(answer.scope) ? answer.scope.filter((s): s is string => typeof s === 'string') : []
        stillSignedIn(seen)
        await records.setAiToken({ accessToken: token, expiresAt: expiresAt(answer.expires_in), scope: answered.length ? answered : scope })
        return token
      })().finally(() => aiRequests.delete(key))
      aiRequests.set(key, flight)
    }
    return flight
  }

  async function getUserInfo(baseUrl: string): Promise<Record<string, unknown>> {
    const seen = signOuts
    const answer = obj(await post(baseUrl, '/api/app/user/me', {}, await ensureAccessToken(baseUrl)))
    const stored = await getSession()
    stillSignedIn(seen)
    await records.setSession({
      userId: str(answer.id) || stored?.userId || '',
      userEmail: str(answer.email) || stored?.userEmail || '',
    })
    return answer
  }

  async function getModelStrategy(baseUrl: string): Promise<ModelStrategy | null> {
    return strategyOfPlan(await post(baseUrl, '/api/app/user/plan', {}, await ensureAccessToken(baseUrl)))
  }

  /** Tells the service to end the session; its outcome is not examined. */
  async function signOut(baseUrl: string): Promise<void> {
    const base = requireBaseUrl(baseUrl)
    const access = str(obj(await records.getAuthTokens()).accessToken)
    try {
      await post(base, '/api/app/auth/logout', {}, access || undefined)
    } catch {
      /* the local records go in any case */
    }
  }

  async function logout(): Promise<void> {
    signOuts++
    await records.clearSession()
    await records.clearAuthTokens()
    await records.clearAiToken()
  }

  return {
    getSession,
    getAuthTokens: async (): Promise<AuthTokens | null> => storedTokens(await records.getAuthTokens()),
    getAiToken: async (): Promise<AiToken | null> => storedAiToken(await records.getAiToken()),
    ensureDeviceId,
    exchangeAuthCode,
    refreshAuthToken,
    ensureAccessToken,
    ensureAiToken,
    getUserInfo,
    getModelStrategy,
    signOut,
    logout,
    /** The service address chosen in Settings; null means the build's own. */
    getServiceBaseUrl: () => records.getServiceBaseUrl(),
    setServiceBaseUrl: (url: string | null) => records.setServiceBaseUrl(url),
  }
}

export type HostedClient = ReturnType<typeof createHostedClient>
