// @vitest-environment node
// The hosted-service store inside a stand-in desktop shell, against the
// loopback stand-in of the service: the sign-in through the receiver and by
// typed code, what it refuses before any request, the start with tokens
// about to expire, the expired-session reason, the defaults it sets after
// sign-in, and sign-out without the service. Node's own fetch: the page
// fetch of the DOM stand-in drops the bearer header of cross-origin requests.
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { setSignatureSettingsForTests } from '../../src/services/assistant/clientSignature'
import { useZinthStore } from '../../src/assistant/zinthStore'
import { useSettingsStore } from '../../src/shared/settingsStore'
import { answers, startHostedStandIn, type HostedStandIn } from '../support/hostedStandIn.mjs'
import { installFakeHost, removeFakeHost } from './fakeHost'

const SECRET = 'Thrwaway0Secret0For0Tests0004'
const TOKENS = 'secret.zinth.auth_tokens'

let standIn: HostedStandIn
let host: ReturnType<typeof installFakeHost>
let loopbackStart: () => unknown

beforeAll(async () => {
  ;(globalThis as { window?: unknown }).window ??= globalThis
  setSignatureSettingsForTests({ clientSecret: SECRET })
  standIn = await startHostedStandIn({ secret: SECRET, origin: 'zinth://app', requireSignature: true })
})
afterAll(async () => {
  setSignatureSettingsForTests(null)
  await standIn.close()
})

beforeEach(() => {
  loopbackStart = () => ({ redirect_uri: 'http://127.0.0.1:1/callback', port: 1 })
  host = installFakeHost({ sso_loopback_start: () => loopbackStart() })
  host.kv.set('tolvan.zinth.serviceBaseUrl', standIn.baseUrl)
  setActivePinia(createPinia())
  standIn.clearLog()
  standIn.resetCounts()
  standIn.setTokenTtl(3600)
  standIn.setModelStrategy({ chat: { 'model-a': {}, 'model-b': {} } })
})
afterEach(removeFakeHost)

async function loadedStore() {
  const store = useZinthStore()
  await store.load()
  return store
}

/** What the service's sign-in page does with an authorisation address: a code bound to its challenge. */
function authorise(url: string) {
  const query = new URL(url).searchParams
  return { code: standIn.issueCode(query.get('code_challenge')!), state: query.get('state')!, redirect: query.get('redirect_uri')! }
}

describe('signing in', () => {
  it('signs in through the loopback receiver, then switches the embedding endpoint and picks the hosted model', async () => {
    const store = await loadedStore()
    expect(store.isLoggedIn).toBe(false)
    const begun = await store.beginSsoLogin()
    expect(begun.useLoopback).toBe(true)
    const { code, state, redirect } = authorise(begun.authorizationUrl)
    expect(redirect).toBe('http://127.0.0.1:1/callback')
    expect(state).toBe(begun.state)
    await store.completeSsoLogin(code, state)
    expect(store.userEmail).toBe(standIn.user.email)
    const settings = useSettingsStore()
    await vi.waitFor(() => {
      expect(settings.vectorEndpoint).toEqual({ baseUrl: `${standIn.baseUrl}/api/v1/ai`, model: 'baai/bge-m3', requireClientSignature: true })
      expect([settings.assistantEngine, settings.assistantModel]).toEqual(['zinth', 'model-a'])
    })
    await vi.waitFor(() =>
      expect(host.kv.get('tolvan.settings.app')).toMatchObject({ assistantEngine: 'zinth', assistantModel: 'model-a' }),
    )
    expect(host.kv.has('secret.settings.vectorEndpoint.apiKey')).toBe(false)
    // The page's address is the only place the verifier's challenge goes; no token is in it.
    expect(begun.authorizationUrl).not.toMatch(/acc-|ref-/)
  })

  it.each([
    ['another state', 'code-x', 'wrong', 'zinth_sso_state_mismatch'],
    ['no state', 'code-x', null, 'zinth_sso_state_mismatch'],
    ['an empty state', 'code-x', '', 'zinth_sso_state_mismatch'],
    ['an empty code', '', 'RIGHT', 'missing_verification_code'],
  ])('refuses a receiver result with %s before any request, and ends the attempt', async (_n, code, state, expected) => {
    const store = await loadedStore()
    const begun = await store.beginSsoLogin()
    await expect(store.completeSsoLogin(code, state === 'RIGHT' ? begun.state : state)).rejects.toThrow(expected)
    expect(standIn.requests('/api/app/auth/token')).toHaveLength(0)
    await expect(store.completeSsoLogin('code-y', begun.state)).rejects.toThrow('zinth_sso_not_started')
    expect(store.isLoggedIn).toBe(false)
  })

  it('falls back to a typed code when the receiver cannot start', async () => {
    loopbackStart = () => Promise.reject('zinth_sso_listen_failed: address in use')
    const store = await loadedStore()
    const begun = await store.beginSsoLogin()
    expect(begun.useLoopback).toBe(false)
    const { code, redirect } = authorise(begun.authorizationUrl)
    expect(redirect).toBe(`${standIn.baseUrl}/app/sso-callback`)
    await expect(store.completeSsoLogin('   ')).rejects.toThrow('missing_verification_code')
    await store.beginSsoLogin().then((b) => (begun.authorizationUrl = b.authorizationUrl))
    await store.completeSsoLogin(`  ${authorise(begun.authorizationUrl).code}  `)
    expect(store.userEmail).toBe(standIn.user.email)
    expect(code).toMatch(/^code-/)
  })

  it('keeps an engine the user chose, and a hosted model still offered', async () => {
    host.kv.set('tolvan.settings.app', { assistantEngine: 'codex', assistantModel: 'gpt-x' })
    const store = await loadedStore()
    const begun = await store.beginSsoLogin()
    const { code, state } = authorise(begun.authorizationUrl)
    await store.completeSsoLogin(code, state)
    await vi.waitFor(() => expect(useSettingsStore().vectorEndpoint?.baseUrl).toBe(`${standIn.baseUrl}/api/v1/ai`))
    // Run the model-list step to its end (the one after sign-in runs in the background).
    store.modelStrategy = null
    await store.refreshModelStrategy()
    expect(store.modelOptions).toHaveLength(2)
    expect(host.kv.get('tolvan.settings.app')).toMatchObject({ assistantEngine: 'codex', assistantModel: 'gpt-x' })

    // A hosted model the user picked stays while the service offers it.
    setActivePinia(createPinia())
    host.kv.set('tolvan.settings.app', { assistantEngine: 'zinth', assistantModel: 'model-b' })
    const again = await loadedStore()
    again.modelStrategy = null
    await again.refreshModelStrategy()
    expect(again.modelOptions).toHaveLength(2)
    expect(host.kv.get('tolvan.settings.app')).toMatchObject({ assistantEngine: 'zinth', assistantModel: 'model-b' })
  })
})

describe('the saved session', () => {
  function saveSession(expiresInSec: number, email = standIn.user.email) {
    const pair = standIn.issueTokens()
    host.kv.set(TOKENS, {
      accessToken: pair.access_token,
      refreshToken: pair.refresh_token,
      tokenType: 'Bearer',
      expiresAt: Date.now() + expiresInSec * 1000,
    })
    host.kv.set('secret.zinth.session', { userId: standIn.user.id, userEmail: email })
  }

  it('makes exactly one refresh at a start with tokens 30 s from expiry, whoever asks', async () => {
    saveSession(30)
    const store = useZinthStore()
    await Promise.all([store.load(), store.load(), store.getAiToken(['embedding']), store.getAiToken(['embedding'])])
    expect(store.isLoggedIn).toBe(true)
    await vi.waitFor(() => expect(standIn.counts.plan).toBe(1))
    expect(standIn.counts.refresh).toBe(1)
    expect(standIn.counts.aiToken).toBe(1)
  })

  it('keeps the session of a start without the network', async () => {
    saveSession(0)
    host.kv.set('tolvan.zinth.serviceBaseUrl', 'http://127.0.0.1:9')
    const store = await loadedStore()
    expect([store.isLoggedIn, store.logoutReason]).toEqual([true, null])
    expect(host.kv.has(TOKENS)).toBe(true)
  })

  it('reports an expired session only for a user who was signed in', async () => {
    saveSession(0)
    standIn.revokeTokens()
    const store = await loadedStore()
    expect([store.isLoggedIn, store.logoutReason]).toEqual([false, 'invalid'])

    setActivePinia(createPinia())
    saveSession(0, '')
    standIn.revokeTokens()
    const never = await loadedStore()
    expect([never.isLoggedIn, never.logoutReason]).toEqual([false, null])
    await never.logout('invalid')
    expect(never.logoutReason).toBeNull()
  })

  it('reports a token the service refuses later once, however many calls see it', async () => {
    saveSession(3600)
    const store = await loadedStore()
    await vi.waitFor(() => expect(standIn.counts.plan).toBe(1))
    standIn.revokeTokens()
    await Promise.all([store.refreshProfile(), store.refreshModelStrategy(), store.logout('invalid'), store.logout('invalid')])
    expect([store.isLoggedIn, store.logoutReason]).toEqual([false, 'invalid'])
    store.clearLogoutReason()
    await store.refreshProfile()
    expect(store.logoutReason).toBeNull()
  })

  it('signs out with the expired-session reason when the service answers 401 with no error text', async () => {
    saveSession(3600)
    const store = await loadedStore()
    await vi.waitFor(() => expect(standIn.counts.plan).toBe(1))
    standIn.script('/api/app/user/me', [answers.status(401, {})])
    expect(await store.refreshProfile()).toBeNull()
    expect([store.isLoggedIn, store.logoutReason]).toEqual([false, 'invalid'])
    for (const key of [TOKENS, 'secret.zinth.session', 'secret.zinth.ai_token']) expect(host.kv.has(key)).toBe(false)
  })

  it('signs out without the service and clears every record', async () => {
    saveSession(3600)
    host.kv.set('secret.zinth.ai_token', { accessToken: 'ai-x', expiresAt: Date.now() + 600_000, scope: ['chat'] })
    const store = await loadedStore()
    store.applyServiceBaseUrl('http://127.0.0.1:9')
    await store.logout()
    expect(store.isLoggedIn).toBe(false)
    expect(store.logoutReason).toBeNull()
    for (const key of [TOKENS, 'secret.zinth.session', 'secret.zinth.ai_token']) expect(host.kv.has(key)).toBe(false)
  })
})
