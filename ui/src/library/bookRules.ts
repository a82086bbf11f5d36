// Pure rules of the library screens: what counts as finished, sorting,
// placeholder colours and the sections of the finished page.
import type { LibraryBook } from '../services/types'

export type SortKey = 'recent' | 'title' | 'progress' | 'author'
export const SORT_KEYS: SortKey[] = ['recent', 'progress', 'title', 'author']

export const isFinished = (b: LibraryBook) => !!b.completedAt || b.progress >= 100

const timeOf = (iso: string | undefined) => {
  const t = iso ? Date.parse(iso) : NaN
  return Number.isFinite(t) ? t : 0
}

export function sortBooks(books: LibraryBook[], key: SortKey, locale: string): LibraryBook[] {
  const open = books.filter((b) => !isFinished(b))
  // Array.prototype.sort is stable: ties keep the list order.
  if (key === 'title' || key === 'author') {
    const collator = new Intl.Collator(locale, { sensitivity: 'base' })
    return open.sort((a, b) => collator.compare(a[key], b[key]))
  }
  // Newest reading or most progress first; each book's value is worked out
  // once rather than at every comparison.
  const value = key === 'recent' ? (b: LibraryBook) => -timeOf(b.lastReadAt) : (b: LibraryBook) => -b.progress
  return open
    .map((book) => ({ book, value: value(book) }))
    .sort((a, b) => a.value - b.value)
    .map((entry) => entry.book)
}

export function finishedOrder(books: LibraryBook[]): LibraryBook[] {
  return books
    .filter(isFinished)
    .sort((a, b) => timeOf(b.completedAt) - timeOf(a.completedAt) || timeOf(b.lastReadAt) - timeOf(a.lastReadAt))
}

const PLACEHOLDER_COLOURS = ['#6FA7C9', '#B71C1C', '#111111', '#5A6B7A', '#7A6B5A', '#2A4B8D', '#3E5A4B', '#6B6B6B']

export function placeholderColour(id: string): string {
  let h = 0
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0
  return PLACEHOLDER_COLOURS[h % 8]
}

export function placeholderBackground(id: string): string {
  return `linear-gradient(135deg, ${placeholderColour(id)}, rgba(0,0,0,0.92))`
}

export type FinishedSection =
  | { key: 'today' | 'recentWeek' | 'recentMonth' | 'unknown'; books: LibraryBook[] }
  | { key: 'year'; year: number; books: LibraryBook[] }

export function finishTime(b: LibraryBook): number | null {
  const iso = b.completedAt ?? b.lastReadAt
  const t = iso ? Date.parse(iso) : NaN
  return Number.isFinite(t) ? t : null
}

export function finishedSections(books: LibraryBook[], now: number): FinishedSection[] {
  const fixed = { today: [] as LibraryBook[], recentWeek: [] as LibraryBook[], recentMonth: [] as LibraryBook[] }
  const years = new Map<number, LibraryBook[]>()
  const unknown: LibraryBook[] = []
  for (const b of books) {
    const t = finishTime(b)
    if (t === null) {
      unknown.push(b)
      continue
    }
    const d = Math.floor((now - t) / 86_400_000)
    if (d <= 0) fixed.today.push(b)
    else if (d <= 7) fixed.recentWeek.push(b)
    else if (d <= 30) fixed.recentMonth.push(b)
    else {
      const y = new Date(t).getFullYear()
      years.set(y, [...(years.get(y) ?? []), b])
    }
  }
  const out: FinishedSection[] = []
  for (const key of ['today', 'recentWeek', 'recentMonth'] as const) {
    if (fixed[key].length) out.push({ key, books: fixed[key] })
  }
  for (const y of [...years.keys()].sort((a, b) => b - a)) out.push({ key: 'year', year: y, books: years.get(y)! })
  if (unknown.length) out.push({ key: 'unknown', books: unknown })
  return out
}

// KFX books are taken too: the import refuses them with how to convert them.
const BOOK_SUFFIXES = ['.epub', '.pdf', '.mobi', '.azw3', '.kfx']

/** Dropped paths worth importing: trimmed, non-blank, with a book extension. */
export function bookPaths(paths: unknown[]): string[] {
  return paths
    .filter((p): p is string => typeof p === 'string')
    .map((p) => p.trim())
    .filter((p) => p !== '' && BOOK_SUFFIXES.some((s) => p.toLowerCase().endsWith(s)))
}
