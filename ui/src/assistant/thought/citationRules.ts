// How the thought page labels and opens a citation: by book title and
// chapter label, and at the cited page or CFI of the book in the reader.
import { citationPage, type Citation } from '../reader/panelRules'

export interface ThoughtCitation extends Citation {
  bookTitle?: string
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '')

/** The citation's page; other types than "book" read it only from their chapter texts. */
export function thoughtCitationPage(c: ThoughtCitation): number | null {
  if (c.type === 'book') return citationPage(c)
  for (const v of [c.chapterKey, c.chapterTitle, c.title]) {
    const p = text(v) ? citationPage({ chapterKey: text(v) }) : null
    if (p) return p
  }
  return null
}

/** The reader route's query for a citation, or null when it cannot be opened. */
export function citationOpenQuery(c: ThoughtCitation): { bookId: string; query: { page: string } | { cfi: string } } | null {
  const bookId = text(c.bookId)
  if (!bookId) return null
  const page = thoughtCitationPage(c)
  if (page) return { bookId, query: { page: String(page) } }
  const cfi = text(c.cfi)
  return cfi ? { bookId, query: { cfi } } : null
}

/** The chapter text a citation's label is looked up by in the book's contents. */
export function citationChapter(c: ThoughtCitation): string {
  if (c.type === 'book') return text(c.chapterKey)
  return text(c.chapterKey) || text(c.chapterTitle) || text(c.title)
}

/** A contents label by the chapter text as it is, then without fragment and percent-decoded. */
export function tocLabel(map: Map<string, string> | undefined, chapter: string): string {
  if (!map || !chapter) return ''
  const direct = map.get(chapter)
  if (direct) return direct
  const bare = chapter.split('#')[0]
  let decoded = bare
  try {
    decoded = decodeURIComponent(bare)
  } catch {
    decoded = bare
  }
  return map.get(decoded) ?? ''
}

export function thoughtCitationLabel(
  c: ThoughtCitation,
  bookTitle: string | undefined,
  toc: Map<string, string> | undefined,
  bookFallback: string,
): string {
  const isBook = c.type === 'book'
  const chapter =
    text(c.chapterTitle) ||
    tocLabel(toc, citationChapter(c)) ||
    (isBook ? text(c.chapterKey) : text(c.title)) ||
    (isBook ? bookFallback : text(c.itemType)) ||
    'item'
  const title = text(bookTitle)
  return title ? `${title} · ${chapter}` : chapter
}
