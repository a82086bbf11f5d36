// The notes wall's rules: which cards show, in what order, and what each says.
import type { AnnotationDto, LibraryBook } from '../services/types'
import { pdfChapterLabel, tocLabel, type TocLabels } from './tocLabels'

export type NotesTab = 'thoughts' | 'highlights'
export type NotesSortKey = 'bookTitleAsc' | 'bookTitleDesc' | 'createdAsc' | 'createdDesc'
export const NOTES_SORT_KEYS: NotesSortKey[] = ['bookTitleAsc', 'bookTitleDesc', 'createdAsc', 'createdDesc']
export const FIRST_VISIBLE = 40
export const VISIBLE_STEP = 36

export interface NoteItem {
  annotation: AnnotationDto
  book: LibraryBook | null
}

export const itemKey = (item: NoteItem) => `${item.annotation.bookId}:${item.annotation.id}`

export function tabType(tab: NotesTab): AnnotationDto['type'] {
  return tab === 'highlights' ? 'highlight' : 'note'
}

// Lower-cased search text per annotation, kept as long as the object lives.
const haystacks = new WeakMap<AnnotationDto, string>()

function haystack(item: NoteItem): string {
  let text = haystacks.get(item.annotation)
  if (text === undefined) {
    const a = item.annotation
    text = [a.excerpt, a.noteText, a.chapterKey].map((s) => (s ?? '').toLowerCase()).join('\u0000')
    haystacks.set(item.annotation, text)
  }
  const book = item.book
  return book ? `${text}\u0000${book.title.toLowerCase()}\u0000${(book.author ?? '').toLowerCase()}` : text
}

/** Prepares the search text of every item ahead of the first keystroke. */
export function warmSearchText(items: NoteItem[]): void {
  for (const item of items) haystack(item)
}

export function matchesKeyword(item: NoteItem, keyword: string): boolean {
  const k = keyword.trim().toLowerCase()
  return !k || haystack(item).includes(k)
}

export function filterByKeyword(items: NoteItem[], keyword: string): NoteItem[] {
  const k = keyword.trim().toLowerCase()
  if (!k) return items
  return items.filter((item) => haystack(item).includes(k))
}

export function sortItems(items: NoteItem[], key: string, locale: string): NoteItem[] {
  // Titles are ranked once per distinct title (by the locale's collation, base
  // sensitivity); the cards are then ordered by numbers only.
  const collator = new Intl.Collator(locale, { sensitivity: 'base' })
  const titles = [...new Set(items.map((i) => (i.book?.title ?? '').trim()))].sort(collator.compare)
  const rankOf = new Map<string, number>()
  titles.forEach((title, i) => {
    const prev = i > 0 ? titles[i - 1] : null
    rankOf.set(title, prev !== null && collator.compare(prev, title) === 0 ? rankOf.get(prev)! : i)
  })
  const rank = new Map(items.map((i) => [i, rankOf.get((i.book?.title ?? '').trim()) ?? 0]))
  const byTitle = (a: NoteItem, b: NoteItem) => rank.get(a)! - rank.get(b)!
  const byCreated = (a: NoteItem, b: NoteItem) => a.annotation.createdAt - b.annotation.createdAt
  const compare: (a: NoteItem, b: NoteItem) => number =
    key === 'bookTitleDesc'
      ? (a, b) => byTitle(b, a) || byCreated(b, a)
      : key === 'createdAsc'
        ? (a, b) => byCreated(a, b) || byTitle(a, b)
        : key === 'createdDesc'
          ? (a, b) => byCreated(b, a) || byTitle(a, b)
          : (a, b) => byTitle(a, b) || byCreated(b, a)
  return [...items].sort(compare)
}

/** The next number of shown cards. */
export function growVisible(visible: number, total: number): number {
  return Math.min(total, visible + VISIBLE_STEP)
}

const pad = (n: number) => String(n).padStart(2, '0')

export function formatCardTime(ms: number): string {
  const d = new Date(ms)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`
}

const trimmed = (s: string | null | undefined) => (s ?? '').trim()

/** Main line and optional second line of a card (null means "untitled"). */
export function cardLines(a: AnnotationDto): { main: string | null; second: string | null } {
  if (a.type === 'highlight') return { main: trimmed(a.excerpt) || null, second: null }
  const note = trimmed(a.noteText)
  return { main: trimmed(a.excerpt) || note || null, second: note || null }
}

/** What copying a card puts on the clipboard. */
export function cardBody(a: AnnotationDto): string {
  if (a.type === 'highlight') return trimmed(a.excerpt)
  return trimmed(a.noteText) || trimmed(a.excerpt)
}

function startPayload(a: AnnotationDto): Record<string, unknown> {
  const start = a.range?.start as { payload?: unknown } | null | undefined
  const payload = start && typeof start === 'object' ? start.payload : null
  return payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {}
}

export function startPage(a: AnnotationDto): number | null {
  const page = startPayload(a).page
  return typeof page === 'number' && Number.isFinite(page) ? page : null
}

export function startChapterLabel(a: AnnotationDto): string | null {
  const label = startPayload(a).chapterLabel
  return typeof label === 'string' && label.trim() ? label.trim() : null
}

type T = (key: string, params?: Record<string, unknown>) => string

/** The footer's location label. */
export function locationLabel(item: NoteItem, labels: TocLabels | undefined, t: T): string {
  const a = item.annotation
  const chapter = startChapterLabel(a) ?? tocLabel(labels, a.chapterKey) ?? pdfChapterLabel(labels, a.chapterKey)
  if (chapter) return chapter
  const page = startPage(a)
  if (item.book?.format === 'pdf' && page !== null) return t('notesPage.citation.page', { page }).replace(/^\s*·\s*/, '')
  return ''
}

/** Body, an empty line and the source line; the page is named once. */
export function citationText(item: NoteItem, labels: TocLabels | undefined, t: T): string {
  const a = item.annotation
  const page = startPage(a)
  const pageText = page !== null ? t('notesPage.citation.page', { page }) : ''
  const named = startChapterLabel(a) ?? tocLabel(labels, a.chapterKey) ?? pdfChapterLabel(labels, a.chapterKey)
  const chapter = named ?? (pageText ? '' : t('notesPage.citation.chapterFallback'))
  const source = t('notesPage.citation.source', {
    book: item.book?.title ?? '',
    chapter,
    page: pageText,
  })
  return [cardBody(a), '', source].join('\n').trim()
}

/** Runs tasks with at most `limit` at a time; failures are ignored. */
export async function runPooled<T>(inputs: T[], limit: number, task: (input: T) => Promise<unknown>): Promise<void> {
  let next = 0
  const worker = async () => {
    while (next < inputs.length) {
      const input = inputs[next++]
      await task(input).catch(() => undefined)
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, inputs.length) }, worker))
}

/** Annotation ids grouped by book, in first-seen order. */
export function groupByBook(items: NoteItem[]): Map<string, string[]> {
  const groups = new Map<string, string[]>()
  for (const { annotation } of items) {
    const list = groups.get(annotation.bookId) ?? []
    list.push(annotation.id)
    groups.set(annotation.bookId, list)
  }
  return groups
}
