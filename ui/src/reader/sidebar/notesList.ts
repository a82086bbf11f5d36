// The rules of the reader's notes list: chapter labels and positions from the
// table of contents, the filter, the four sort orders, card titles, and the
// texts that copy and cite put on the clipboard.
import { dayKey } from '../../services/days'
import type { ReaderAnnotation } from '../../services/reader/types'
import { compareCfi } from './cfiOrder'

export type NotesTab = 'thoughts' | 'highlights'
export type NotesSortKey = 'createdAsc' | 'createdDesc' | 'locationAsc' | 'locationDesc'
export const NOTES_SORT_KEYS: NotesSortKey[] = ['createdAsc', 'createdDesc', 'locationAsc', 'locationDesc']

/** What the list needs of a table-of-contents entry. */
export interface TocEntry {
  id: string
  label: string
  href?: string | null
}

export type Translate = (key: string, values?: Record<string, unknown>) => string

/** A chapter key without its fragment, URI-decoded (kept as it is when it cannot be decoded). */
export function cutAndDecode(key: string): string {
  const base = key.split('#')[0]
  try {
    return decodeURIComponent(base)
  } catch {
    return base
  }
}

export interface ChapterIndex {
  /** Label and table-of-contents position under every key an entry answers to. */
  byKey: Map<string, { label: string; index: number }>
}

/**
 * Each entry answers to its id, its href and its href (or id) cut at "#" and
 * decoded. When two entries answer to one key the earlier one keeps it, so a
 * file listed under several headings sorts at its first.
 */
export function buildChapterIndex(toc: readonly TocEntry[]): ChapterIndex {
  const byKey = new Map<string, { label: string; index: number }>()
  toc.forEach((entry, index) => {
    const value = { label: entry.label, index }
    const href = typeof entry.href === 'string' && entry.href !== '' ? entry.href : null
    const keys = [entry.id, href, cutAndDecode(href ?? entry.id)]
    for (const key of keys) {
      if (typeof key === 'string' && key !== '' && !byKey.has(key)) byKey.set(key, value)
    }
  })
  return { byKey }
}

function findEntry(chapters: ChapterIndex, key: string) {
  return chapters.byKey.get(key) ?? chapters.byKey.get(cutAndDecode(key)) ?? null
}

/** The label shown for a chapter key; the key itself when no entry matches. */
export function chapterLabel(chapters: ChapterIndex, key: string | null | undefined, t: Translate): string {
  if (!key) return t('reader.chapterPlaceholder')
  return findEntry(chapters, key)?.label ?? key
}

/**
 * Place of a chapter in the book: its entry's index, else the number of a
 * "section:N" key, else last. A PDF page key "page:N" counts as its page
 * number, so PDF annotations sort by page instead of all landing last.
 */
export function chapterPosition(chapters: ChapterIndex, key: string | null | undefined): number {
  if (!key) return Infinity
  const entry = findEntry(chapters, key)
  if (entry) return entry.index
  const m = /^(?:section|page):(\d+)$/.exec(key)
  return m ? Number(m[1]) : Infinity
}

function startPayload(a: ReaderAnnotation): Record<string, unknown> {
  const start = (a.range as { start?: unknown } | null)?.start
  const payload = (start as { payload?: unknown } | null | undefined)?.payload
  return payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {}
}

export function startCfi(a: ReaderAnnotation): string | null {
  const cfi = startPayload(a).cfi
  if (typeof cfi !== 'string') return null
  const trimmed = cfi.trim()
  return trimmed === '' ? null : trimmed
}

export function startPage(a: ReaderAnnotation): number | null {
  const page = startPayload(a).page
  return typeof page === 'number' && Number.isFinite(page) ? page : null
}

const trimmed = (s: string | null | undefined) => (typeof s === 'string' ? s.trim() : '')

export function annotationsOfTab(list: readonly ReaderAnnotation[], tab: NotesTab): ReaderAnnotation[] {
  const type = tab === 'thoughts' ? 'note' : 'highlight'
  return list.filter((a) => a.type === type)
}

/** The query (trimmed, any case) must occur in the note text, the excerpt or the chapter label. */
export function filterAnnotations(
  list: readonly ReaderAnnotation[],
  query: string,
  labelOf: (a: ReaderAnnotation) => string,
): ReaderAnnotation[] {
  const q = query.trim().toLowerCase()
  if (!q) return [...list]
  return list.filter(
    (a) =>
      (a.noteText ?? '').toLowerCase().includes(q) ||
      (a.excerpt ?? '').toLowerCase().includes(q) ||
      labelOf(a).toLowerCase().includes(q),
  )
}

const sign = (x: number, y: number) => (x < y ? -1 : x > y ? 1 : 0)

/** Book order of two annotations: chapter first, then the CFIs of their starts. */
function compareLocation(a: ReaderAnnotation, b: ReaderAnnotation, chapters: ChapterIndex): number {
  const byChapter = sign(chapterPosition(chapters, a.chapterKey), chapterPosition(chapters, b.chapterKey))
  if (byChapter !== 0) return byChapter
  const ca = startCfi(a)
  const cb = startCfi(b)
  if (ca && cb) return compareCfi(ca, cb)
  if (ca) return -1
  if (cb) return 1
  return 0
}

/** A sorted copy; an unknown key sorts newest first. */
export function sortAnnotations(list: readonly ReaderAnnotation[], key: string, chapters: ChapterIndex): ReaderAnnotation[] {
  const out = [...list]
  switch (key) {
    case 'createdAsc':
      return out.sort((a, b) => sign(a.createdAt, b.createdAt))
    case 'locationAsc':
      return out.sort((a, b) => compareLocation(a, b, chapters) || sign(a.createdAt, b.createdAt))
    case 'locationDesc':
      return out.sort((a, b) => compareLocation(b, a, chapters) || sign(b.createdAt, a.createdAt))
    default:
      return out.sort((a, b) => sign(b.createdAt, a.createdAt))
  }
}

/** Card title: the excerpt, else the note text, else the untitled text. */
export function cardTitle(a: ReaderAnnotation, t: Translate): string {
  return trimmed(a.excerpt) || trimmed(a.noteText) || t('reader.notes.untitled')
}

export function cardDay(a: ReaderAnnotation): string {
  return dayKey(a.createdAt)
}

/** Excerpt and note text joined by a blank line; empty when there is neither. */
export function copyText(a: ReaderAnnotation): string {
  return [trimmed(a.excerpt), trimmed(a.noteText)].filter((s) => s !== '').join('\n\n')
}

export function citationText(
  a: ReaderAnnotation,
  ctx: { chapterLabel: string; bookTitle: string | null | undefined; t: Translate },
): string {
  const { t } = ctx
  const body = a.type === 'highlight' ? trimmed(a.excerpt) : trimmed(a.noteText) || trimmed(a.excerpt)
  const chapter = a.chapterKey ? ctx.chapterLabel : t('notesPage.citation.chapterFallback')
  const book = trimmed(ctx.bookTitle) || t('reader.titleFallback')
  const page = startPage(a)
  const pagePart = page === null ? '' : t('notesPage.citation.page', { page })
  const source = t('notesPage.citation.source', { book, chapter, page: pagePart })
  return [body, '', source].join('\n').trim()
}
