// The two key-value stores over `app_kv`: settings under "tolvan.", secrets
// under "secret.". Outside the desktop shell settings live in local storage and
// secrets only in memory.
import { onceUntilDone } from './onceUntilDone'
import { isDesktopRuntime, runtime } from './runtime'

export interface KvStore {
  get<T = unknown>(key: string): Promise<T | null>
  set(key: string, value: unknown): Promise<void>
  remove(key: string): Promise<void>
}

export const SETTINGS_PREFIX = 'tolvan.'
export const SECRET_PREFIX = 'secret.'
export const MIGRATION_FLAG = 'migration.localstorage.v1'

/** Local storage when the page can reach it (access itself may throw), else null. */
let probed: Storage | null = null

export function browserStorage(): Storage | null {
  // A reachable storage stays reachable for the page's life; a failed probe is tried again.
  if (probed) return probed
  probed = probeStorage()
  return probed
}

function probeStorage(): Storage | null {
  try {
    if (typeof window === 'undefined' || !window.localStorage) return null
    const probe = '__zinth_probe__'
    window.localStorage.setItem(probe, probe)
    window.localStorage.removeItem(probe)
    return window.localStorage
  } catch {
    return null
  }
}

function parseOrNull(text: string | null): unknown {
  if (text === null) return null
  try {
    return JSON.parse(text)
  } catch {
    return null
  }
}

async function kvGet<T>(fullKey: string): Promise<T | null> {
  const value = await runtime.invoke<T | null | undefined>('app_kv_get', { key: fullKey })
  return value === undefined ? null : value
}

async function kvSet(fullKey: string, value: unknown): Promise<void> {
  await runtime.invoke('app_kv_set', { key: fullKey, value: value === undefined ? null : value })
}

async function kvRemove(fullKey: string): Promise<void> {
  await runtime.invoke('app_kv_remove', { key: fullKey })
}

/** One-time move of "tolvan." entries from local storage into `app_kv`. */
async function moveFromBrowserStorage(): Promise<void> {
  const flagKey = SETTINGS_PREFIX + MIGRATION_FLAG
  if (await kvGet(flagKey)) return
  const storage = browserStorage()
  if (!storage) {
    await kvSet(flagKey, true)
    return
  }
  const moved: string[] = []
  const keys: string[] = []
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i)
    if (k && k.startsWith(SETTINGS_PREFIX)) keys.push(k)
  }
  for (const k of keys) {
    const text = storage.getItem(k)
    if (!text) continue
    const value = parseOrNull(text)
    if (value === null) continue
    await kvSet(k, value)
    moved.push(k)
  }
  for (const k of moved) storage.removeItem(k)
  await kvSet(flagKey, true)
}

export function createSettingsStore(): KvStore {
  const memory = new Map<string, string>()

  const ensureMigrated = onceUntilDone(moveFromBrowserStorage)

  function readLocal(fullKey: string): unknown {
    const storage = browserStorage()
    return parseOrNull(storage ? storage.getItem(fullKey) : (memory.get(fullKey) ?? null))
  }

  function writeLocal(fullKey: string, value: unknown): void {
    const text = JSON.stringify(value === undefined ? null : value)
    const storage = browserStorage()
    if (storage) storage.setItem(fullKey, text)
    else memory.set(fullKey, text)
  }

  function removeLocal(fullKey: string): void {
    const storage = browserStorage()
    if (storage) storage.removeItem(fullKey)
    else memory.delete(fullKey)
  }

  return {
    async get<T>(key: string): Promise<T | null> {
      const fullKey = SETTINGS_PREFIX + key
      if (!isDesktopRuntime()) return readLocal(fullKey) as T | null
      await ensureMigrated()
      return kvGet<T>(fullKey)
    },
    async set(key: string, value: unknown): Promise<void> {
      const fullKey = SETTINGS_PREFIX + key
      if (!isDesktopRuntime()) return writeLocal(fullKey, value)
      await ensureMigrated()
      await kvSet(fullKey, value)
    },
    async remove(key: string): Promise<void> {
      const fullKey = SETTINGS_PREFIX + key
      if (!isDesktopRuntime()) return removeLocal(fullKey)
      await ensureMigrated()
      await kvRemove(fullKey)
    },
  }
}

export function createSecretStore(): KvStore {
  // Outside the shell credentials stay in memory only: never in browser storage.
  const memory = new Map<string, unknown>()
  return {
    async get<T>(key: string): Promise<T | null> {
      if (!isDesktopRuntime()) return (memory.has(key) ? memory.get(key) : null) as T | null
      return kvGet<T>(SECRET_PREFIX + key)
    },
    async set(key: string, value: unknown): Promise<void> {
      if (!isDesktopRuntime()) {
        memory.set(key, value)
        return
      }
      await kvSet(SECRET_PREFIX + key, value)
    },
    async remove(key: string): Promise<void> {
      if (!isDesktopRuntime()) {
        memory.delete(key)
        return
      }
      await kvRemove(SECRET_PREFIX + key)
    },
  }
}
