// Reader preference record, reading themes and highlight schemes.
import { BACKGROUND_LIGHT_THRESHOLD, backgroundColor, isLightColor, normalizeColor } from './colors'
import type {
  HighlightPaletteSlot,
  HighlightScheme,
  ReaderFormat,
  ReaderPreferences,
  ReadingTheme,
} from './types'

export const FONT_SIZE_MIN = 12
export const FONT_SIZE_MAX = 34
export const FONT_SIZE_DEFAULT = 20
export const PDF_ZOOM_MIN = 0.5
export const PDF_ZOOM_MAX = 3

export const DEFAULT_PREFERENCES: Readonly<ReaderPreferences> = Object.freeze({
  v: 2,
  theme: 'original',
  fontFamily: '',
  fontSize: FONT_SIZE_DEFAULT,
  pdfZoom: null,
  readingMode: 'single',
  highlightPresetId: 'sunrise',
  highlightMode: 'marker',
})

export function defaultPreferences(): ReaderPreferences {
  return { ...DEFAULT_PREFERENCES }
}

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n))

/** Brings any stored or edited record into shape; runs on every read, write and change. */
export function normalizePreferences(raw: unknown): ReaderPreferences {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>
  const d = DEFAULT_PREFERENCES
  const text = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback)
  const fontSize =
    typeof r.fontSize === 'number' && Number.isFinite(r.fontSize)
      ? clamp(Math.round(r.fontSize), FONT_SIZE_MIN, FONT_SIZE_MAX)
      : FONT_SIZE_DEFAULT
  let pdfZoom: ReaderPreferences['pdfZoom'] = null
  if (typeof r.pdfZoom === 'number' && Number.isFinite(r.pdfZoom)) pdfZoom = clamp(r.pdfZoom, PDF_ZOOM_MIN, PDF_ZOOM_MAX)
  else if (r.pdfZoom === 'page-fit') pdfZoom = 'page-fit'
  return {
    v: 2,
    theme: text(r.theme, d.theme),
    fontFamily: text(r.fontFamily, d.fontFamily),
    fontSize,
    pdfZoom,
    readingMode: text(r.readingMode, d.readingMode),
    highlightPresetId: text(r.highlightPresetId, d.highlightPresetId),
    highlightMode: text(r.highlightMode, d.highlightMode),
  }
}

const PREFERENCE_FIELDS = [
  'theme',
  'fontFamily',
  'fontSize',
  'pdfZoom',
  'readingMode',
  'highlightPresetId',
  'highlightMode',
] as const

export function isDefaultPreferences(p: ReaderPreferences): boolean {
  return PREFERENCE_FIELDS.every((k) => p[k] === DEFAULT_PREFERENCES[k])
}

// ---- themes --------------------------------------------------------------

const theme = (id: ReadingTheme['id'], bg: string, text: string, cardBorder: string): ReadingTheme => ({
  id,
  labelKey: `reader.settings.theme.${id}`,
  bg,
  text,
  cardBg: bg,
  cardBorder,
})

export const READING_THEMES: readonly ReadingTheme[] = [
  theme('original', '#FFFFFF', '#171717', 'rgba(0,0,0,0.12)'),
  theme('paper', '#F7F4EE', '#171717', 'rgba(0,0,0,0.10)'),
  theme('focus', '#FFF7EF', '#171717', 'rgba(0,0,0,0.10)'),
  theme('calm', '#F2E7D0', '#3B2F22', 'rgba(0,0,0,0.10)'),
  theme('sepia', '#F3E4CF', '#3B2F22', 'rgba(0,0,0,0.10)'),
  theme('quiet', '#2B2C2E', '#F4F2EE', 'rgba(255,255,255,0.18)'),
]

/** Takes the place of `quiet` for PDF books. */
export const EYE_CARE_THEME: ReadingTheme = {
  id: 'quiet',
  labelKey: 'reader.settings.theme.eye',
  bg: '#EAF7E8',
  text: '#1B1F1B',
  cardBg: '#EAF7E8',
  cardBorder: 'rgba(0,0,0,0.10)',
}

export function getReadingTheme(id: string | null | undefined, format: ReaderFormat | string = 'epub'): ReadingTheme {
  if (format === 'pdf' && id === 'quiet') return EYE_CARE_THEME
  return READING_THEMES.find((t) => t.id === id) ?? READING_THEMES[0]
}

export function themesForFormat(format: ReaderFormat | string): ReadingTheme[] {
  return READING_THEMES.map((t) => (format === 'pdf' && t.id === 'quiet' ? EYE_CARE_THEME : t))
}

export function isLightTheme(t: ReadingTheme): boolean {
  return isLightColor(t.bg, BACKGROUND_LIGHT_THRESHOLD)
}

// ---- highlight schemes ---------------------------------------------------

const scheme = (id: HighlightScheme['id'], colors: string[]): HighlightScheme => ({
  id,
  labelKey: `reader.settings.highlight.schemes.${id}`,
  colors,
})

export const HIGHLIGHT_SCHEMES: readonly HighlightScheme[] = [
  scheme('sunrise', ['#FFE5A4', '#C7F2E1', '#FFC5D1', '#DCCBFF', '#BEE6FF', '#F8C9E4']),
  scheme('tropical', ['#FFD75A', '#46E7C6', '#FF9E87', '#D7B4FF', '#7FD4FF', '#FFA7D4']),
  scheme('macaron', ['#FFEEC0', '#D5F4C1', '#FFD1C2', '#E4D6FF', '#CAE0FF', '#F8CCDE']),
  scheme('garden', ['#FFEAA4', '#C7E4B0', '#F7B7A9', '#D6CCFF', '#B9D2F3', '#EDB8C5']),
  scheme('pastel', ['#FFF2C6', '#DDF1D1', '#F9DCD8', '#DCDFFD', '#D0E8FF', '#F3D6E4']),
  scheme('jewel', ['#DBB16E', '#4BA779', '#C57872', '#7B70C6', '#5C8ED1', '#2E2924']),
  scheme('mono', ['#D7C49E', '#B28A64', '#A35A56', '#5F5F7A', '#7A7A7A', '#1F1F1F']),
]

export function getHighlightScheme(id: string | null | undefined): HighlightScheme {
  return HIGHLIGHT_SCHEMES.find((s) => s.id === id) ?? HIGHLIGHT_SCHEMES[0]
}

/** The six palette slots a scheme stands for. */
export function schemePalette(s: HighlightScheme, now = Date.now()): HighlightPaletteSlot[] {
  return s.colors.map((c, i) => ({
    slot: i + 1,
    highlightBgHex8: backgroundColor(c),
    underlineHex6: normalizeColor(c),
    updatedAt: now,
  }))
}

/** At least six entries, each scheme colour matched in its first seven characters by its slot. */
export function paletteMatchesScheme(palette: readonly HighlightPaletteSlot[], s: HighlightScheme): boolean {
  if (palette.length < 6) return false
  return s.colors.every((c, i) => {
    const entry = palette.find((p) => p.slot === i + 1)
    return !!entry && normalizeColor(entry.underlineHex6).slice(0, 7) === normalizeColor(c).slice(0, 7)
  })
}
