// Thought items: the user's highlights and notes in the books of the thought
// scope, as citable evidence.
import type { AnnotationDto } from '../../types'
import type { ThoughtScope } from '../agent/types'
import { cutSnippet, type EvidenceStore } from './evidence'
import { scopeBoundMs } from './thoughtScopeTime'

export interface ThoughtBook {
  id: string
  title: string
  lastReadAt?: string
}

export interface ThoughtItemDeps {
  listBooks(): Promise<ThoughtBook[]>
  listAnnotations(bookId: string): Promise<AnnotationDto[]>
}

export const RECENT_BOOKS_IN_SCOPE = 8

/** The library's books, most recently read first, never-read books last. */
export function booksByRecentRead<T extends { lastReadAt?: string }>(books: T[]): T[] {
  const at = (b: T) => {
    const ms = b.lastReadAt ? Date.parse(b.lastReadAt) : NaN
    return Number.isFinite(ms) ? ms : -Infinity
  }
  return books
    .map((b, i) => ({ b, i, t: at(b) }))
    .sort((x, y) => (y.t === x.t ? x.i - y.i : y.t - x.t))
    .map((x) => x.b)
}

export interface ThoughtItemQuery {
  kind: 'any' | 'note' | 'highlight'
  limit: number
  query?: string
}

const collapse = (t: string | null | undefined) => (t ?? '').replace(/\s+/g, ' ').trim()

function startCfi(a: AnnotationDto): string | null {
  const payload = (a.range?.start as { payload?: { cfi?: unknown } } | undefined)?.payload
  const cfi = typeof payload?.cfi === 'string' ? payload.cfi.trim() : ''
  return cfi || null
}

export async function listThoughtItems(
  deps: ThoughtItemDeps,
  scope: ThoughtScope,
  evidence: EvidenceStore,
  q: ThoughtItemQuery,
): Promise<{ hits: Record<string, unknown>[] }> {
  const library = await deps.listBooks()
  const titles = new Map(library.map((b) => [b.id, b.title]))
  const given = (scope.bookIds ?? []).filter((id) => typeof id === 'string' && id.length > 0)
  const bookIds = given.length
    ? given
    : booksByRecentRead(library).slice(0, RECENT_BOOKS_IN_SCOPE).map((b) => b.id)
  const since = scopeBoundMs(scope.since, 'start')
  const until = scopeBoundMs(scope.until, 'end')
  const query = (q.query ?? '').trim().toLowerCase()
  const hits: Record<string, unknown>[] = []
  for (const bookId of bookIds) {
    if (hits.length >= q.limit) break
    for (const a of await deps.listAnnotations(bookId)) {
      if (hits.length >= q.limit) break
      if (a.deletedAt) continue
      const at = a.updatedAt || a.createdAt
      if (since !== null && at < since) continue
      if (until !== null && at > until) continue
      const isNote = a.type === 'note'
      if (isNote ? !collapse(a.noteText) : !collapse(a.excerpt)) continue
      if (q.kind !== 'any' && q.kind !== a.type) continue
      if (query) {
        const text = [a.excerpt ?? '', a.noteText ?? '', a.chapterKey ?? ''].join('\n').toLowerCase()
        if (!text.includes(query)) continue
      }
      const hitId = evidence.nextHitId()
      const citation = {
        type: 'thought',
        itemId: a.id,
        itemType: isNote ? 'idea' : 'highlight',
        snippet: cutSnippet(isNote ? a.noteText : a.excerpt),
        title: a.chapterKey,
        chapterKey: a.chapterKey ?? null,
        cfi: startCfi(a),
        bookId: a.bookId || bookId,
        bookTitle: titles.get(a.bookId || bookId) ?? '',
      }
      evidence.put({ hitId, citation, annotation: a })
      hits.push({ hitId, ...citation })
    }
  }
  return { hits }
}
