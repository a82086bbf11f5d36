// Preferences of the hidden EPUB reader: the defaults, scrolled, at 16 px.
import { defaultPreferences } from '../reader/preferences'
import type { ReaderPreferences } from '../reader/types'

export function hiddenEpubPreferences(): ReaderPreferences {
  return { ...defaultPreferences(), readingMode: 'scroll', fontSize: 16 }
}
