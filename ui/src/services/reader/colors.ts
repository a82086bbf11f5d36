// Colour helpers shared by the reader screen and the engines: hex parsing,
// WCAG relative luminance, and the light/dark test.

export interface Rgb {
  r: number
  g: number
  b: number
}

/** "#ABC" or "AABBCC" (3 or 6 hex digits, first "#" optional) → {r, g, b}; anything else → null. */
export function parseHexColor(text: string | null | undefined): Rgb | null {
  if (typeof text !== 'string') return null
  let hex = text.trim().replace('#', '')
  if (!/^[0-9a-fA-F]{3}$|^[0-9a-fA-F]{6}$/.test(hex)) return null
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join('')
  return {
    r: parseInt(hex.slice(0, 2), 16),
    g: parseInt(hex.slice(2, 4), 16),
    b: parseInt(hex.slice(4, 6), 16),
  }
}

const linear = (channel: number) => {
  const c = channel / 255
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
}

export function relativeLuminance({ r, g, b }: Rgb): number {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)
}

/** A colour that does not parse is not light. */
export function isLightColor(text: string | null | undefined, threshold = 0.6): boolean {
  const rgb = parseHexColor(text)
  return rgb !== null && relativeLuminance(rgb) >= threshold
}

/** Threshold for page backgrounds. */
export const BACKGROUND_LIGHT_THRESHOLD = 0.65
/** Threshold for the text colour under the page badge. */
export const BADGE_TEXT_LIGHT_THRESHOLD = 0.58

/** Absent or empty → "#000000"; "#…" upper-cased; otherwise "#" prefixed and upper-cased. */
export function normalizeColor(text: string | null | undefined): string {
  if (typeof text !== 'string' || text === '') return '#000000'
  return text.startsWith('#') ? text.toUpperCase() : `#${text}`.toUpperCase()
}

/** The colour with alpha 0x66 unless it already carries an alpha. */
export function backgroundColor(text: string | null | undefined): string {
  const c = normalizeColor(text)
  return c.length === 9 ? c : `${c}66`
}

/** The colour without its alpha. */
export function opaqueColor(text: string | null | undefined): string {
  const c = normalizeColor(text)
  return c.length >= 7 ? c.slice(0, 7) : c
}
