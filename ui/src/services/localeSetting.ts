// Where the UI language is kept: "tolvan.locale" in the key-value store, or in
// browser storage in a plain browser. The language bootstrap calls the
// key-value commands itself, without the settings store's one-time move of
// every setting; it moves only a language left in browser storage.
import { browserStorage } from './kvStore'
import { runtime, runtimeMode } from './runtime'

export const LOCALE_KEY = 'tolvan.locale'

function readBrowserLocale(): unknown {
  const text = browserStorage()?.getItem(LOCALE_KEY) ?? null
  if (text === null) return null
  try {
    return JSON.parse(text)
  } catch {
    return text
  }
}

/** The stored language known before anything is awaited: only a plain browser has one. */
export function startUpLocale(): unknown {
  return runtimeMode() === 'browser' ? readBrowserLocale() : null
}

/** The stored language, after moving one left in browser storage into the key-value store. */
export async function readStoredLocale(): Promise<unknown> {
  if (runtimeMode() === 'browser') return readBrowserLocale()
  const storage = browserStorage()
  const left = storage?.getItem(LOCALE_KEY)
  if (storage && left) {
    let value: unknown = left
    try {
      value = JSON.parse(left)
    } catch {
      /* a bare text */
    }
    await runtime.invoke('app_kv_set', { key: LOCALE_KEY, value })
    storage.removeItem(LOCALE_KEY)
  }
  return runtime.invoke('app_kv_get', { key: LOCALE_KEY })
}

export async function storeLocale(locale: string): Promise<void> {
  if (runtimeMode() === 'browser') {
    browserStorage()?.setItem(LOCALE_KEY, JSON.stringify(locale))
    return
  }
  await runtime.invoke('app_kv_set', { key: LOCALE_KEY, value: locale })
}
