// The preference style sheet written into every section document.
import { BACKGROUND_LIGHT_THRESHOLD, isLightColor } from '../colors'
import { getReadingTheme } from '../preferences'
import type { ReaderPreferences } from '../types'

export const PREFERENCE_STYLE_ID = 'tolvan-reader-preferences'

/** The section's root, its body and the first elements inside it, three levels down. */
const SECTION_START = [
  'html',
  'body',
  'body > :first-child',
  'body > :first-child > :first-child',
  'body > :first-child > :first-child > :first-child',
].join(',\n')

export function buildPreferenceStyleSheet(p: ReaderPreferences): string {
  const theme = getReadingTheme(p.theme, 'epub')
  const dark = !isLightColor(theme.bg, BACKGROUND_LIGHT_THRESHOLD)
  const family = typeof p.fontFamily === 'string' ? p.fontFamily.trim() : ''
  const rules = [
    `:root {\n  --theme-bg-color: ${theme.bg};\n  --theme-text-color: ${theme.text};\n}`,
    `html {\n  background: var(--theme-bg-color) !important;\n  color: var(--theme-text-color) !important;\n  font-size: ${p.fontSize}px !important;\n}`,
    `body {\n  background: transparent !important;\n  color: var(--theme-text-color) !important;\n${
      family ? `  font-family: ${family} !important;\n` : ''
    }  font-size: 1rem !important;\n}`,
    'a {\n  color: inherit;\n}',
    // A forced break before a section's first content would leave an empty
    // page at the start of the section (the page engine of the desktop
    // program keeps such a break where other engines drop it). The view turns
    // page breaks into column breaks, so both names are reset.
    `${SECTION_START} {\n  break-before: auto !important;\n  -webkit-column-break-before: auto !important;\n  page-break-before: auto !important;\n}`,
  ]
  if (dark) {
    rules.push(
      '/* Dark theme: override books that hard-code black text colors on elements. */\n' +
        'body, body * {\n  color: var(--theme-text-color) !important;\n}',
    )
  }
  return rules.join('\n')
}

/** Writes the sheet into the document's head (created once, text replaced); no head, nothing. */
export function writePreferenceStyle(doc: Document, css: string): void {
  const head = doc.head
  if (!head) return
  let el = doc.getElementById(PREFERENCE_STYLE_ID)
  if (!el) {
    el = doc.createElement('style')
    el.id = PREFERENCE_STYLE_ID
    head.append(el)
  }
  el.textContent = css
}
