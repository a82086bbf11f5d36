// Message catalogues and the UI language.
import { createI18n } from 'vue-i18n'
import { readStoredLocale, startUpLocale, storeLocale } from '../services/localeSetting'
import enUS from './locales/en-US'
import zhCN from './locales/zh-CN'

export type Locale = 'zh-CN' | 'en-US'

export function normaliseLocale(value: unknown): Locale {
  return value === 'en-US' || value === 'zh-CN' ? value : 'zh-CN'
}

export function createCatalogues(initial: Locale) {
  return createI18n({
    legacy: false,
    locale: initial,
    fallbackLocale: 'en-US',
    messages: { 'zh-CN': zhCN, 'en-US': enUS },
    missingWarn: false,
    fallbackWarn: false,
  })
}

export type Catalogues = ReturnType<typeof createCatalogues>

let catalogues: Catalogues | null = null

function applyLocale(locale: Locale): void {
  if (catalogues) catalogues.global.locale.value = locale
  if (typeof document !== 'undefined') document.documentElement.lang = locale
}

/** Start-up language: always Chinese in the desktop program until the stored choice is read. */
export function initialLocale(): Locale {
  return normaliseLocale(startUpLocale())
}

export function installCatalogues(initial: Locale = initialLocale()): Catalogues {
  catalogues = createCatalogues(initial)
  applyLocale(initial)
  return catalogues
}

export function currentLocale(): Locale {
  return normaliseLocale(catalogues?.global.locale.value)
}

/** Reads the stored language (moving one left in browser storage first) and applies it. */
export async function loadLocale(): Promise<void> {
  try {
    applyLocale(normaliseLocale(await readStoredLocale()))
  } catch {
    /* the language the catalogues started with stays */
  }
}

/** Stores the language and switches every text at once. */
export async function setLocale(locale: Locale): Promise<void> {
  const next = normaliseLocale(locale)
  applyLocale(next)
  await storeLocale(next)
}

/** Text of a key (in `locale`, else the current language), or the key itself when neither catalogue has it. */
export function translate(key: string, params?: Record<string, unknown>, locale?: Locale): string {
  if (!catalogues) return key
  return locale ? catalogues.global.t(key, params ?? {}, { locale }) : catalogues.global.t(key, params ?? {})
}

export function hasText(key: string): boolean {
  return !!catalogues && (catalogues.global.te(key) || catalogues.global.te(key, 'en-US'))
}
