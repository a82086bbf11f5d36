// Record stores over the settings and secret stores. Every read-modify-write
// of one key runs under that key's lock.
import { createKeyLock } from './keyLock'
import { createSecretStore, createSettingsStore, type KvStore } from './kvStore'
import { createSettingsRecordStore } from './settingsRecord'
import { defaultPreferences, normalizePreferences } from './reader/preferences'
import type { ReaderPreferences } from './reader/types'
import type { LibraryBook, VectorIndexUiState } from './types'

export interface AnalyticsState {
  firstOpenDay: string | null
  openDays: string[]
  retention7Tracked: boolean
}

export interface AnalyticsEvent {
  name: string
  at: number
  payload: Record<string, unknown>
}

export interface AccountProfile {
  name: string
  [extra: string]: unknown
}

export const ANALYTICS_EVENT_CAP = 5000

const DEFAULT_PROFILE: AccountProfile = { name: 'User', avatar: null, bio: '' }

export function normaliseAnalyticsState(raw: unknown): AnalyticsState {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>
  return {
    firstOpenDay: typeof r.firstOpenDay === 'string' ? r.firstOpenDay : null,
    openDays: Array.isArray(r.openDays) ? r.openDays.filter((d): d is string => typeof d === 'string') : [],
    retention7Tracked: r.retention7Tracked === true,
  }
}

export function createLocalStores(settings: KvStore = createSettingsStore(), secrets: KvStore = createSecretStore()) {
  const withKey = createKeyLock()

  const account = {
    async getProfile(): Promise<AccountProfile> {
      const stored = await settings.get<AccountProfile>('account.profile')
      return stored && typeof stored === 'object' ? { ...DEFAULT_PROFILE, ...stored } : { ...DEFAULT_PROFILE }
    },
    async setProfile(profile: AccountProfile): Promise<void> {
      await withKey('account.profile', () => settings.set('account.profile', profile))
    },
  }

  const library = {
    async listBooks(): Promise<LibraryBook[]> {
      const stored = await settings.get<LibraryBook[]>('library.books')
      return Array.isArray(stored) ? stored : []
    },
    async saveBooks(books: LibraryBook[]): Promise<void> {
      await withKey('library.books', () => settings.set('library.books', books))
    },
    async deleteBook(id: string): Promise<void> {
      await withKey('library.books', async () => {
        const stored = await settings.get<LibraryBook[]>('library.books')
        const books = Array.isArray(stored) ? stored : []
        await settings.set('library.books', books.filter((b) => b.id !== id))
      })
    },
    /** Changes the browser list under its lock (used by the browser fallback). */
    async update(change: (books: LibraryBook[]) => LibraryBook[]): Promise<void> {
      await withKey('library.books', async () => {
        const stored = await settings.get<LibraryBook[]>('library.books')
        await settings.set('library.books', change(Array.isArray(stored) ? stored : []))
      })
    },
  }

  // The reader preference record, normalised on every read and write.
  const readerPreferences = {
    async getPreferences(): Promise<ReaderPreferences> {
      return normalizePreferences(await settings.get<Record<string, unknown>>('settings.readerPreferences'))
    },
    async setPreferences(p: unknown): Promise<void> {
      const record = normalizePreferences(p)
      await withKey('settings.readerPreferences', () => settings.set('settings.readerPreferences', record))
    },
    async reset(): Promise<ReaderPreferences> {
      const defaults = defaultPreferences()
      await withKey('settings.readerPreferences', () => settings.set('settings.readerPreferences', defaults))
      return defaults
    },
  }

  const analytics = {
    async getState(): Promise<AnalyticsState> {
      return normaliseAnalyticsState(await settings.get('analytics.state'))
    },
    async setState(state: AnalyticsState): Promise<void> {
      await withKey('analytics.state', () => settings.set('analytics.state', state))
    },
    appendEvent(event: AnalyticsEvent): Promise<void> {
      return analytics.appendEvents([event])
    },
    /** Appends several events in their order with one read and one write. */
    async appendEvents(events: AnalyticsEvent[]): Promise<void> {
      if (!events.length) return
      await withKey('analytics.events', async () => {
        const stored = await settings.get<AnalyticsEvent[]>('analytics.events')
        const list = Array.isArray(stored) ? stored.concat(events) : events.slice()
        await settings.set('analytics.events', list.length > ANALYTICS_EVENT_CAP ? list.slice(-ANALYTICS_EVENT_CAP) : list)
      })
    },
    async listEvents(): Promise<AnalyticsEvent[]> {
      const stored = await settings.get<AnalyticsEvent[]>('analytics.events')
      return Array.isArray(stored) ? stored : []
    },
  }

  type StateMap = Record<string, VectorIndexUiState>
  const readMap = async (): Promise<StateMap> => {
    const stored = await settings.get<StateMap>('vector.index.state')
    return stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {}
  }
  const vectorIndex = {
    getAll: readMap,
    async getState(bookId: string): Promise<VectorIndexUiState | null> {
      return (await readMap())[bookId] ?? null
    },
    async setState(bookId: string, state: VectorIndexUiState): Promise<void> {
      await withKey('vector.index.state', async () => {
        const map = await readMap()
        await settings.set('vector.index.state', { ...map, [bookId]: state })
      })
    },
    /**
     * Reads one book's state, changes it and writes the map back under the
     * key's lock, so overlapping updates of one or several books all land.
     */
    async update(bookId: string, change: (current: VectorIndexUiState | null) => VectorIndexUiState): Promise<VectorIndexUiState> {
      return withKey('vector.index.state', async () => {
        const map = await readMap()
        const next = change(map[bookId] ?? null)
        await settings.set('vector.index.state', { ...map, [bookId]: next })
        return next
      })
    },
    async deleteState(bookId: string): Promise<void> {
      await withKey('vector.index.state', async () => {
        const map = await readMap()
        if (!(bookId in map)) return
        const { [bookId]: _dropped, ...rest } = map
        await settings.set('vector.index.state', rest)
      })
    },
  }

  const summaryKey = (a: string, b: string) => `conversationSummary.${a}.${b}`
  const conversationSummary = {
    get: <T = unknown>(a: string, b: string) => settings.get<T>(summaryKey(a, b)),
    set: (a: string, b: string, value: unknown) => withKey(summaryKey(a, b), () => settings.set(summaryKey(a, b), value)),
    clear: (a: string, b: string) => withKey(summaryKey(a, b), () => settings.remove(summaryKey(a, b))),
  }

  const zinth = createHostedRecords(settings, secrets, withKey)

  return {
    account,
    library,
    settings: createSettingsRecordStore(settings, secrets, withKey),
    readerPreferences,
    analytics,
    vectorIndex,
    conversationSummary,
    zinth,
  }
}

type Lock = <T>(key: string, task: () => Promise<T>) => Promise<T>

// Not the legacy "zinth.baseUrl", which every start removes.
const SERVICE_BASE_URL_KEY = 'zinth.serviceBaseUrl'

/** The hosted-service records; all but the legacy copies live in the secret store. */
function createHostedRecords(settings: KvStore, secrets: KvStore, withKey: Lock) {
  let moved: Promise<void> | null = null
  // The legacy base address is no longer used: drop it without waiting.
  void settings.remove('zinth.baseUrl').catch(() => undefined)

  function moveSession(): Promise<void> {
    if (!moved) {
      moved = withKey('zinth.session', async () => {
        const legacy = await settings.get<Record<string, unknown>>('zinth.session')
        if (legacy && typeof legacy === 'object') {
          await secrets.set('zinth.session', {
            userId: typeof legacy.userId === 'string' ? legacy.userId : '',
            userEmail: typeof legacy.userEmail === 'string' ? legacy.userEmail : '',
          })
        }
        if (legacy !== null) await settings.set('zinth.session', null)
      }).catch((err) => {
        moved = null
        throw err
      })
    }
    return moved
  }

  const secretRecord = <T>(key: string) => ({
    get: () => secrets.get<T>(key),
    set: (value: T) => secrets.set(key, value),
    clear: () => secrets.remove(key),
  })
  const tokens = secretRecord<unknown>('zinth.auth_tokens')
  const aiToken = secretRecord<unknown>('zinth.ai_token')

  return {
    async getSession<T = { userId: string; userEmail: string }>(): Promise<T | null> {
      await moveSession()
      return secrets.get<T>('zinth.session')
    },
    async setSession(session: { userId: string; userEmail: string }): Promise<void> {
      await moveSession()
      await secrets.set('zinth.session', session)
    },
    async clearSession(): Promise<void> {
      await moveSession()
      await secrets.remove('zinth.session')
    },
    getAuthTokens: tokens.get,
    setAuthTokens: tokens.set,
    clearAuthTokens: tokens.clear,
    getAiToken: aiToken.get,
    setAiToken: aiToken.set,
    clearAiToken: aiToken.clear,
    /** The hosted service's address chosen in the settings; null means the build's own. */
    async getServiceBaseUrl(): Promise<string | null> {
      const stored = await settings.get<string>(SERVICE_BASE_URL_KEY)
      return typeof stored === 'string' && stored.trim() ? stored.trim() : null
    },
    async setServiceBaseUrl(url: string | null): Promise<void> {
      const value = typeof url === 'string' ? url.trim() : ''
      await withKey(SERVICE_BASE_URL_KEY, () =>
        value ? settings.set(SERVICE_BASE_URL_KEY, value) : settings.remove(SERVICE_BASE_URL_KEY),
      )
    },
    getDeviceFingerprint: () => secrets.get<string>('zinth.device_fingerprint'),
    setDeviceFingerprint: (id: string) => secrets.set('zinth.device_fingerprint', id),
  }
}

export type LocalStores = ReturnType<typeof createLocalStores>
