// Message catalogues and the UI language. The Chinese texts come with the
// page (the desktop program always starts in Chinese); the English ones load
// the first time they are needed.
import { createI18n } from 'vue-i18n'
import { readStoredLocale, startUpLocale, storeLocale } from '../services/localeSetting'
import zhCN from './locales/zh-CN'

export type Locale = 'zh-CN' | 'en-US'

export function normaliseLocale(value: unknown): Locale {
  return value === 'en-US' || value === 'zh-CN' ? value : 'zh-CN'
}

type Messages = typeof zhCN

async function messagesOf(locale: Locale): Promise<Messages> {
  return locale === 'en-US' ? (await import('./locales/en-US')).default : zhCN
}

export function createCatalogues() {
  return createI18n({
    legacy: false,
    locale: 'zh-CN',
    fallbackLocale: 'en-US',
    messages: { 'zh-CN': zhCN } as Record<Locale, Messages>,
    missingWarn: false,
    fallbackWarn: false,
  })
}

export type Catalogues = ReturnType<typeof createCatalogues>

let catalogues: Catalogues | null = null
// Each switch of language counts up: one that finishes loading after a later
// switch began is dropped.
let switches = 0

/** Puts a language's texts into the catalogues if they are not there yet. */
export async function loadTexts(locale: Locale): Promise<void> {
  const target = catalogues
  if (!target || target.global.availableLocales.includes(locale)) return
  const messages = await messagesOf(locale)
  if (!target.global.availableLocales.includes(locale)) target.global.setLocaleMessage(locale, messages)
}

/** Switches to `locale` once its texts are in; false when a later switch came first. */
async function applyLocale(locale: Locale): Promise<boolean> {
  const mine = ++switches
  await loadTexts(locale)
  if (mine !== switches) return false
  if (catalogues) catalogues.global.locale.value = locale
  if (typeof document !== 'undefined') document.documentElement.lang = locale
  return true
}

/** Start-up language: always Chinese in the desktop program until the stored choice is read. */
export function initialLocale(): Locale {
  return normaliseLocale(startUpLocale())
}

/** Creates the catalogues in the start-up language, once its texts are in. */
export async function installCatalogues(initial: Locale = initialLocale()): Promise<Catalogues> {
  const created = createCatalogues()
  catalogues = created
  await applyLocale(initial)
  return created
}

export function currentLocale(): Locale {
  return normaliseLocale(catalogues?.global.locale.value)
}

/** Reads the stored language (moving one left in browser storage first) and applies it. */
export async function loadLocale(): Promise<void> {
  try {
    await applyLocale(normaliseLocale(await readStoredLocale()))
  } catch {
    /* the language the catalogues started with stays */
  }
}

/** Stores the language and switches every text at once. */
export async function setLocale(locale: Locale): Promise<void> {
  const next = normaliseLocale(locale)
  if (await applyLocale(next)) await storeLocale(next)
}

/** Text of a key (in `locale`, else the current language), or the key itself when neither catalogue has it. */
export function translate(key: string, params?: Record<string, unknown>, locale?: Locale): string {
  if (!catalogues) return key
  return locale ? catalogues.global.t(key, params ?? {}, { locale }) : catalogues.global.t(key, params ?? {})
}

export function hasText(key: string): boolean {
  return !!catalogues && (catalogues.global.te(key) || catalogues.global.te(key, 'en-US'))
}
