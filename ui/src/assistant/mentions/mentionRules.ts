// Mentions in an assistant's question: when typing "@" opens the list, the
// candidates (books, highlights, notes) and how picking one edits the text and
// the chips. No view and no host calls here.
import type { ContextItem } from '../../services/assistant/agent/types'

export type MentionKind = 'book' | 'highlight' | 'thought'

/** A candidate in the list, and the chip it becomes once picked. */
export interface MentionEntry {
  key: string
  kind: MentionKind
  title: string
  subtitle: string
  meta: string
  /** Lower-cased text the query is matched against. */
  search: string
  /** Newest first: a book's last-read time, an annotation's update time (ms, 0 unknown). */
  time: number
  context: ContextItem
}

export interface MentionBook {
  id: string
  title: string
  author?: string
  lastReadAt?: string
  completedAt?: string
}

export interface MentionAnnotation {
  id: string
  type: string
  noteText?: string | null
  excerpt?: string | null
  chapterKey?: string | null
  createdAt?: number
  updatedAt?: number
  deletedAt?: number | null
}

export const MAX_CHIPS = 6
export const RECENT_BOOKS = 8
export const MAX_ANNOTATIONS = 200
export const GROUP_LIMITS = { book: 5, highlight: 6, thought: 6 } as const

/** Besides whitespace, what may stand right before "@" on the thought page. */
export const WIDE_MENTION_PRECEDERS = new Set(['(', '[', '{', '（', '【', '"', '“', "'", '‘', '：', ':', '，', ',', '。', '.', '!', '?', ';', '；'])

const QUERY_BREAK = /[ \t\r\n]/

/**
 * The open mention before the caret: the last "@" before it, preceded by
 * nothing or whitespace (or, with `wide`, one of the punctuation marks), and
 * no space, tab or line break between it and the caret. Null: the list is closed.
 */
export function mentionTrigger(text: string, caret: number, wide = false): { at: number; query: string } | null {
  const before = text.slice(0, Math.max(0, Math.min(caret, text.length)))
  const at = before.lastIndexOf('@')
  if (at < 0) return null
  const prev = at > 0 ? before[at - 1] : ''
  if (prev && !/\s/.test(prev) && !(wide && WIDE_MENTION_PRECEDERS.has(prev))) return null
  const query = before.slice(at + 1)
  if (QUERY_BREAK.test(query)) return null
  return { at, query }
}

/** The text with "@query" taken out and the caret where it was. */
export function pickMention(text: string, at: number, caret: number): { text: string; caret: number } {
  const left = text.slice(0, at)
  const right = text.slice(caret)
  const space = left !== '' && right !== '' && !/\s$/.test(left) && !/^\s/.test(right)
  return { text: space ? `${left} ${right}` : left + right, caret: left.length + (space ? 1 : 0) }
}

/** The chips after picking `entry`: no repeat of a key, only the newest six. */
export function addChip(chips: MentionEntry[], entry: MentionEntry): MentionEntry[] {
  if (chips.some((c) => c.key === entry.key)) return chips
  return [...chips, entry].slice(-MAX_CHIPS)
}

export const collapse = (s: string): string => s.replace(/\s+/g, ' ').trim()

/** `s` at most `max` characters: a longer one keeps max − 1 and "…". */
export function cutTo(s: string, max: number): string {
  return s.length > max ? `${s.slice(0, max - 1)}…` : s
}

function timeOf(iso: string | undefined): number {
  const ms = iso ? Date.parse(iso) : NaN
  return Number.isFinite(ms) ? ms : 0
}

/** A book's last-read time: `lastReadAt`, else `completedAt`, else 0. */
export const bookReadTime = (b: MentionBook): number => timeOf(b.lastReadAt) || timeOf(b.completedAt)

/** The `count` books read most recently, newest first. */
export function recentBooks<T extends MentionBook>(books: T[], count = RECENT_BOOKS): T[] {
  return [...books].sort((a, b) => bookReadTime(b) - bookReadTime(a)).slice(0, count)
}

type DateText = (ms: number) => string

export function bookEntry(b: MentionBook, date: DateText): MentionEntry {
  const author = (b.author ?? '').trim()
  const time = bookReadTime(b)
  const lastReadAt = b.lastReadAt || b.completedAt || null
  return {
    key: `book:${b.id}`,
    kind: 'book',
    title: b.title,
    subtitle: [author, time ? date(time) : ''].filter(Boolean).join(' · '),
    meta: '',
    search: `${b.title} ${author}`.toLowerCase(),
    time,
    context: { kind: 'book', bookId: b.id, title: b.title, author, lastReadAt },
  }
}

/** An annotation as a candidate; null when it has no text or is deleted. */
export function annotationEntry(a: MentionAnnotation, book: { id: string; title: string }, date: DateText): MentionEntry | null {
  if (a.deletedAt) return null
  const kind: MentionKind = a.type === 'note' ? 'thought' : 'highlight'
  const text = collapse((kind === 'thought' ? a.noteText : a.excerpt) ?? '')
  if (!text) return null
  const chapter = (a.chapterKey ?? '').trim()
  const time = a.updatedAt || a.createdAt || 0
  return {
    key: `${kind}:${a.id}`,
    kind,
    title: cutTo(text, 140),
    subtitle: [book.title, chapter].filter(Boolean).join(' · '),
    meta: time ? date(time) : '',
    search: [text, book.title, chapter].join(' ').toLowerCase(),
    time,
    context: {
      kind,
      annotationId: a.id,
      bookId: book.id,
      bookTitle: book.title,
      ...(chapter ? { chapterTitle: chapter, chapterKey: chapter } : {}),
      snippet: cutTo(text, 360),
      ...(time ? { updatedAt: new Date(time).toISOString() } : {}),
    },
  }
}

/** All books' annotation candidates: newest first, one per annotation id, at most 200. */
export function annotationEntries(perBook: MentionEntry[][]): MentionEntry[] {
  const all = perBook.flat().sort((a, b) => b.time - a.time)
  const seen = new Set<string>()
  const out: MentionEntry[] = []
  for (const e of all) {
    const id = e.context.kind === 'book' ? e.key : e.context.annotationId
    if (seen.has(id)) continue
    seen.add(id)
    out.push(e)
    if (out.length === MAX_ANNOTATIONS) break
  }
  return out
}

export interface MentionGroup {
  kind: MentionKind
  entries: MentionEntry[]
}

/** The list for a query: books, highlights, notes; empty groups left out. */
export function mentionGroups(books: MentionEntry[], annotations: MentionEntry[], query: string): MentionGroup[] {
  const q = query.trim().toLowerCase()
  const match = (e: MentionEntry) => !q || e.search.includes(q)
  const byTime = (a: MentionEntry, b: MentionEntry) => b.time - a.time
  const groups: MentionGroup[] = [
    { kind: 'book', entries: books.filter(match).sort(byTime).slice(0, GROUP_LIMITS.book) },
    { kind: 'highlight', entries: annotations.filter((e) => e.kind === 'highlight' && match(e)).slice(0, GROUP_LIMITS.highlight) },
    { kind: 'thought', entries: annotations.filter((e) => e.kind === 'thought' && match(e)).slice(0, GROUP_LIMITS.thought) },
  ]
  return groups.filter((g) => g.entries.length > 0)
}
