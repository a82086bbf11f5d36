// Preferences of the hidden EPUB reader: the defaults, scrolled, at 16 px.
import { defaultPreferences } from '../services/reader/preferences'
import type { ReaderPreferences } from '../services/reader/types'

export function hiddenEpubPreferences(): ReaderPreferences {
  return { ...defaultPreferences(), readingMode: 'scroll', fontSize: 16 }
}
