// The UI's state of the hosted service: who is signed in, the models the
// service offers, and the sign-in in progress. The PKCE verifier of that
// sign-in stays in this closure, outside the reactive state.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { isDesktopRuntime, services } from '../services'
import { useSettingsStore } from '../shared/settingsStore'
import { meansSignedOut, signInError } from '../services/assistant/hostedAnswer'
import type { HostedAccess } from '../services/assistant/hostedAccess'
import { buildBaseUrl, HOSTED_CLIENT_ID, hostedEmbeddingBase, normaliseBaseUrl, ssoRedirectUri } from '../services/assistant/hostedConfig'
import { chatMapText, hostedModelOptions, pickHostedModel, type ModelStrategy } from '../services/assistant/hostedModels'
import { authorizationUrl, codeChallenge, createCodeVerifier, createState } from './pkce'
import { ssoLoopbackStart, ssoLoopbackWait, type LoopbackResult } from './ssoLoopback'
import { DEFAULT_EMBEDDING_MODEL } from '../services/assistant/vectorEmbedding'

export const HOSTED_ENGINE = 'zinth'

/** How long sign-out waits for the service before the local records go anyway. */
export const SIGN_OUT_WAIT_MS = 5000

interface PendingSignIn {
  codeVerifier: string
  state: string
  deviceId: string
  createdAt: number
}

export type LogoutReason = 'manual' | 'invalid' | (string & {})

const str = (v: unknown): string => (typeof v === 'string' ? v : '')

export const useZinthStore = defineStore('zinth', () => {
  const baseUrl = ref(buildBaseUrl())
  const userId = ref('')
  const userEmail = ref('')
  const modelStrategy = ref<ModelStrategy | null>(null)
  const ready = ref(false)
  const loading = ref(false)
  const logoutReason = ref<null | 'invalid'>(null)
  let pending: PendingSignIn | null = null
  let loggingOut: Promise<void> | null = null
  // The address chosen in Settings is read once; every request waits for it.
  let baseRead: Promise<void> | null = null

  const apiBaseUrl = computed(() => normaliseBaseUrl(baseUrl.value))
  const isLoggedIn = computed(() => userEmail.value.trim() !== '')
  const modelOptions = computed(() => hostedModelOptions(modelStrategy.value))

  /** Clears the user; "invalid" is kept only for a user who was signed in. */
  function clearUser(reason: 'invalid' | null, wasSignedIn = isLoggedIn.value) {
    userId.value = ''
    userEmail.value = ''
    if (reason === 'invalid' && wasSignedIn) logoutReason.value = 'invalid'
  }

  /**
   * A request found the session refused: signed out, with the expired-session
   * prompt for a user who was signed in; one ended by a sign-out in progress
   * says nothing.
   */
  async function sessionRefused(): Promise<void> {
    if (loggingOut) return
    await logout('invalid').catch(() => undefined)
  }

  async function loadedSettings() {
    const settings = useSettingsStore()
    if (!settings.ready) await settings.load()
    return settings.ready ? settings : null
  }

  /** Points the embedding endpoint at the service, unless it already is. */
  async function switchEmbeddingEndpoint(): Promise<void> {
    const settings = await loadedSettings()
    if (!settings || !apiBaseUrl.value) return
    const target = hostedEmbeddingBase(apiBaseUrl.value)
    const current = settings.vectorEndpoint
    const model = str(current?.model).trim() || DEFAULT_EMBEDDING_MODEL
    if (normaliseBaseUrl(current?.baseUrl) === target && model === DEFAULT_EMBEDDING_MODEL) return
    await settings.setVectorEndpoint({ baseUrl: target, model: DEFAULT_EMBEDDING_MODEL, requireClientSignature: true })
  }

  /** Makes the hosted engine the default, unless the user chose another engine. */
  async function selectDefaultHostedModel(): Promise<void> {
    const options = modelOptions.value
    if (!isLoggedIn.value || options.length === 0) return
    const settings = await loadedSettings()
    if (!settings) return
    const engine = settings.assistantEngine
    if (engine && engine !== HOSTED_ENGINE) return
    const model = pickHostedModel(engine === HOSTED_ENGINE ? settings.assistantModel : '', options)
    if (engine !== HOSTED_ENGINE || settings.assistantModel !== model) await settings.setAssistantDefaults(HOSTED_ENGINE, model)
  }

  function readBaseUrl(): Promise<void> {
    baseRead ??= services.zinth
      .getServiceBaseUrl()
      .then((url) => {
        baseUrl.value = normaliseBaseUrl(url ?? '') || buildBaseUrl()
      })
      .catch(() => {
        baseRead = null
      })
    return baseRead
  }

  function background(task: () => Promise<unknown>) {
    void task().catch(() => undefined)
  }

  let loadRun: Promise<void> | null = null

  /** Reads the saved session; a call while one runs waits for that one. */
  function load(): Promise<void> {
    loadRun ??= loadOnce().finally(() => (loadRun = null))
    return loadRun
  }

  async function loadOnce(): Promise<void> {
    loading.value = true
    try {
      await readBaseUrl()
      if (!(await services.zinth.getAuthTokens())) {
        clearUser(null)
        return
      }
      const session = await services.zinth.getSession()
      let offline = false
      try {
        await services.zinth.ensureAccessToken(apiBaseUrl.value, HOSTED_CLIENT_ID)
      } catch (err) {
        // Without the network nothing says that the session ended: it stays, and renews when the service answers.
        offline = (signInError(err) as Error | null)?.message === 'network_error'
        if (!offline) {
          clearUser('invalid', str(session?.userEmail).trim() !== '')
          return
        }
      }
      userId.value = str(session?.userId)
      userEmail.value = str(session?.userEmail)
      if (offline) return
      if (isLoggedIn.value) {
        background(refreshProfile)
        background(refreshModelStrategy)
        background(switchEmbeddingEndpoint)
      } else background(refreshProfile)
    } catch {
      clearUser(null)
    } finally {
      ready.value = true
      loading.value = false
    }
  }

  async function beginSsoLogin(): Promise<{ authorizationUrl: string; state: string; useLoopback: boolean }> {
    await readBaseUrl()
    const base = apiBaseUrl.value
    if (!base) throw new Error('zinth_base_url_missing')
    const deviceId = await services.zinth.ensureDeviceId()
    const codeVerifier = createCodeVerifier()
    const challenge = await codeChallenge(codeVerifier)
    const state = createState()
    let redirectUri = ssoRedirectUri(base)
    let useLoopback = false
    if (isDesktopRuntime()) {
      try {
        const started = await ssoLoopbackStart(services.shell, state)
        if (started.redirectUri) {
          redirectUri = started.redirectUri
          useLoopback = true
        }
      } catch {
        /* no receiver: the service's page shows a code to type */
      }
    }
    const url = authorizationUrl({ baseUrl: base, clientId: HOSTED_CLIENT_ID, deviceId, redirectUri, challenge, state })
    pending = { codeVerifier, state, deviceId, createdAt: Date.now() }
    return { authorizationUrl: url, state, useLoopback }
  }

  async function waitForSsoCode(): Promise<LoopbackResult> {
    if (!isDesktopRuntime()) throw new Error('zinth_sso_not_supported')
    return ssoLoopbackWait(services.shell)
  }

  /**
   * Exchanges the code of the pending sign-in. A result of the loopback
   * receiver passes its state (null when it had none), which must be the one
   * sent; a typed code passes none and is not compared.
   */
  async function completeSsoLogin(code: string, state?: string | null): Promise<void> {
    const current = pending
    if (!current) throw new Error('zinth_sso_not_started')
    try {
      if (state !== undefined && (!state || state !== current.state)) throw new Error('zinth_sso_state_mismatch')
      const session = await services.zinth.exchangeAuthCode(
        apiBaseUrl.value,
        code,
        current.codeVerifier,
        current.deviceId,
        HOSTED_CLIENT_ID,
      )
      userId.value = session.userId
      userEmail.value = session.userEmail
      logoutReason.value = null
      background(switchEmbeddingEndpoint)
      background(refreshProfile)
      background(refreshModelStrategy)
    } catch (err) {
      throw signInError(err)
    } finally {
      if (pending === current) pending = null
    }
  }

  async function getAiToken(scope: string[] = ['chat']): Promise<string> {
    await readBaseUrl()
    return services.zinth.ensureAiToken(apiBaseUrl.value, scope, HOSTED_CLIENT_ID)
  }

  async function signOutQuietly(): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined
    const limit = new Promise<void>((resolve) => {
      timer = setTimeout(resolve, SIGN_OUT_WAIT_MS)
    })
    try {
      await Promise.race([services.zinth.signOut(apiBaseUrl.value).catch(() => undefined), limit])
    } finally {
      clearTimeout(timer)
    }
  }

  /** Signs out; calls made while one runs share it, so a refused session is reported once. */
  function logout(reason: LogoutReason = 'manual'): Promise<void> {
    if (loggingOut) return loggingOut
    const wasSignedIn = isLoggedIn.value
    loggingOut = (async () => {
      try {
        await signOutQuietly()
        await services.zinth.logout()
      } finally {
        clearUser(reason === 'manual' ? null : 'invalid', wasSignedIn)
        modelStrategy.value = null
        pending = null
        loggingOut = null
      }
    })()
    return loggingOut
  }

  function clearLogoutReason() {
    logoutReason.value = null
  }

  async function refreshProfile(): Promise<Record<string, unknown> | null> {
    try {
      const info = await services.zinth.getUserInfo(apiBaseUrl.value)
      userId.value = str(info.id) || userId.value
      userEmail.value = str(info.email) || userEmail.value
      return info
    } catch (err) {
      if (meansSignedOut(err)) await sessionRefused()
      return null
    }
  }

  async function refreshModelStrategy(): Promise<ModelStrategy | null> {
    try {
      if (!(await services.zinth.getAuthTokens())) {
        modelStrategy.value = null
        return null
      }
      const strategy = await services.zinth.getModelStrategy(apiBaseUrl.value)
      if (strategy && chatMapText(strategy) !== chatMapText(modelStrategy.value)) {
        modelStrategy.value = strategy
        await selectDefaultHostedModel()
      }
      return modelStrategy.value
    } catch (err) {
      if (meansSignedOut(err)) await sessionRefused()
      return null
    }
  }

  /** The service address chosen in Settings (null: the build's own). */
  function applyServiceBaseUrl(url: string | null) {
    baseRead = Promise.resolve()
    baseUrl.value = normaliseBaseUrl(url ?? '') || buildBaseUrl()
  }

  return {
    baseUrl,
    apiBaseUrl,
    userId,
    userEmail,
    modelStrategy,
    modelOptions,
    ready,
    loading,
    logoutReason,
    isLoggedIn,
    load,
    beginSsoLogin,
    waitForSsoCode,
    completeSsoLogin,
    getAiToken,
    logout,
    clearLogoutReason,
    refreshProfile,
    refreshModelStrategy,
    applyServiceBaseUrl,
  }
})

/** What the assistants see of the store. */
export function hostedAccessOf(store: ReturnType<typeof useZinthStore>): HostedAccess {
  return {
    load: () => (store.ready ? Promise.resolve() : store.load()),
    isLoggedIn: () => store.isLoggedIn,
    apiBaseUrl: () => store.apiBaseUrl,
    modelOptions: () => store.modelOptions,
    getAiToken: (scopes) => store.getAiToken(scopes),
    logout: (reason) => store.logout(reason),
  }
}
