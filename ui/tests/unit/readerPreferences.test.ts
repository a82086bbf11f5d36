import { describe, expect, it } from 'vitest'
import { backgroundColor, isLightColor, normalizeColor, opaqueColor, parseHexColor } from '../../src/services/reader/colors'
import {
  DEFAULT_PREFERENCES,
  getHighlightScheme,
  getReadingTheme,
  isDefaultPreferences,
  isLightTheme,
  normalizePreferences,
  paletteMatchesScheme,
  schemePalette,
  themesForFormat,
} from '../../src/services/reader/preferences'

describe('reader preferences', () => {
  it.each([
    [{ fontSize: 40 }, 'fontSize', 34],
    [{ fontSize: 11.6 }, 'fontSize', 12],
    [{ fontSize: 19.5 }, 'fontSize', 20],
    [{ fontSize: '18' }, 'fontSize', 20],
    [{ fontSize: Number.POSITIVE_INFINITY }, 'fontSize', 20],
    [{ pdfZoom: 5 }, 'pdfZoom', 3],
    [{ pdfZoom: 0.1 }, 'pdfZoom', 0.5],
    [{ pdfZoom: 1.25 }, 'pdfZoom', 1.25],
    [{ pdfZoom: 'fit' }, 'pdfZoom', null],
    [{ pdfZoom: 'page-fit' }, 'pdfZoom', 'page-fit'],
    [{ fontFamily: 7 }, 'fontFamily', ''],
    [{ theme: 'nebula' }, 'theme', 'nebula'],
    [{ readingMode: 'double' }, 'readingMode', 'double'],
  ])('normalises %j', (input, field, expected) => {
    expect(normalizePreferences(input)[field as keyof typeof DEFAULT_PREFERENCES]).toEqual(expected)
  })

  it('fills defaults, writes version 2 and drops unknown members', () => {
    expect(normalizePreferences({ v: 1, extra: true })).toEqual(DEFAULT_PREFERENCES)
    expect(normalizePreferences(null)).toEqual(DEFAULT_PREFERENCES)
    expect(isDefaultPreferences(normalizePreferences({}))).toBe(true)
    expect(isDefaultPreferences(normalizePreferences({ highlightMode: 'hybrid' }))).toBe(false)
  })

  it('looks themes up by id and format', () => {
    expect(getReadingTheme('quiet', 'pdf').labelKey).toBe('reader.settings.theme.eye')
    expect(getReadingTheme('quiet', 'epub').bg).toBe('#2B2C2E')
    expect(getReadingTheme('nebula').id).toBe('original')
    expect(themesForFormat('pdf').map((t) => t.labelKey)).toContain('reader.settings.theme.eye')
    expect(themesForFormat('epub').filter((t) => !isLightTheme(t)).map((t) => t.id)).toEqual(['quiet'])
    expect(themesForFormat('pdf').every(isLightTheme)).toBe(true)
  })

  it('builds palettes from schemes and tells when a stored one matches', () => {
    const sunrise = getHighlightScheme('nope')
    expect(sunrise.id).toBe('sunrise')
    const slots = schemePalette(sunrise, 5)
    expect(slots[0]).toEqual({ slot: 1, highlightBgHex8: '#FFE5A466', underlineHex6: '#FFE5A4', updatedAt: 5 })
    expect(paletteMatchesScheme(slots, sunrise)).toBe(true)
    const otherAlpha = slots.map((s) => ({ ...s, highlightBgHex8: s.highlightBgHex8.slice(0, 7) + '99' }))
    expect(paletteMatchesScheme(otherAlpha, sunrise)).toBe(true)
    const lowerCase = slots.map((s) => ({ ...s, underlineHex6: s.underlineHex6.toLowerCase() }))
    expect(paletteMatchesScheme(lowerCase, sunrise)).toBe(true)
    expect(paletteMatchesScheme(slots.slice(0, 5), sunrise)).toBe(false)
    expect(paletteMatchesScheme(slots, getHighlightScheme('jewel'))).toBe(false)
  })
})

describe('colour functions', () => {
  it('parses three and six hex digits only', () => {
    expect(parseHexColor('ABC')).toEqual({ r: 170, g: 187, b: 204 })
    expect(parseHexColor(' #2b2c2e ')).toEqual({ r: 43, g: 44, b: 46 })
    expect(parseHexColor('#ABCD')).toBeNull()
    expect(parseHexColor('ABCDE')).toBeNull()
    expect(parseHexColor(undefined)).toBeNull()
  })

  it('tells light from dark by relative luminance', () => {
    expect(isLightColor('#FFFFFF', 0.65)).toBe(true)
    expect(isLightColor('#2B2C2E', 0.65)).toBe(false)
    expect(isLightColor('#F3E4CF', 0.65)).toBe(true)
    expect(isLightColor('not a colour')).toBe(false)
  })

  it('normalises colours and derives background and opaque forms', () => {
    expect(normalizeColor('')).toBe('#000000')
    expect(normalizeColor('ffe5a4')).toBe('#FFE5A4')
    expect(backgroundColor('#ffe5a4')).toBe('#FFE5A466')
    expect(backgroundColor('#FFE5A499')).toBe('#FFE5A499')
    expect(opaqueColor('#FFE5A466')).toBe('#FFE5A4')
  })
})
