// State and behaviour of the in-book search: make sure the book has a
// full-text index, debounce the query, embed it when a vector endpoint is set,
// ask the back end, and jump to a chosen hit. Only the newest search may
// replace the results; an index build started by an earlier opening cannot
// clear the indexing label of a later one.
import { ref } from 'vue'
import type { SearchHitDto } from '../../services/types'
import { createDebouncedSearch, queryCounts } from '../../shared/search/debouncedSearch'

export const SEARCH_DEBOUNCE_MS = 180
export const SEARCH_LIMIT = 60

export interface BookLocator {
  v: 1
  format: 'epub' | 'pdf'
  payload: { cfi?: string; page?: number }
}

export interface BookSearchDeps {
  /** Builds the book's full-text index unless it is current; never expected to throw, but may. */
  ensureIndex(book: { id: string; format: string }): Promise<unknown>
  /** Loads the settings when needed and answers the query's vector, or null without an endpoint. */
  embedQuery(query: string): Promise<number[] | null>
  queryBook(a: { bookId: string; query: string; limit: number; vector?: number[] | null }): Promise<SearchHitDto[]>
  goTo(locator: BookLocator): void
  /** Called when the search wants to close itself (Escape, a chosen hit). */
  requestClose(): void
}

export { queryCounts }

/** Where a hit leads in a book of the given format, or null when it has no target there. */
export function hitLocator(hit: Pick<SearchHitDto, 'cfi' | 'page'>, format: string): BookLocator | null {
  if (format === 'pdf') {
    const page = hit.page
    return typeof page === 'number' && Number.isFinite(page) ? { v: 1, format: 'pdf', payload: { page } } : null
  }
  const cfi = typeof hit.cfi === 'string' ? hit.cfi.trim() : ''
  return cfi ? { v: 1, format: 'epub', payload: { cfi } } : null
}

const snippetText = (snippet: unknown) =>
  (typeof snippet === 'string' ? snippet : '').replace(/<\/?mark>/g, '').replace(/…/g, '').replace(/\s+/g, ' ').trim()

/**
 * The hits without repeats: a hit showing the same text in the same chapter
 * or page as an earlier one (overlapping pieces of a page, a passage found by
 * both the text and the vector search) is the same place for the reader.
 */
export function distinctHits(hits: SearchHitDto[]): SearchHitDto[] {
  const seen = new Set<string>()
  return hits.filter((hit) => {
    const key = `${hit.page ?? hit.chapterKey ?? ''}\u0000${snippetText(hit.snippet)}`
    if (seen.has(key)) return false
    seen.add(key)
    return true
  })
}

export function createBookSearch(deps: BookSearchDeps) {
  const indexing = ref(false)
  let indexRun = 0
  let book: { id: string; format: string } | null = null
  const typing = createDebouncedSearch({
    debounceMs: SEARCH_DEBOUNCE_MS,
    embedQuery: (q) => deps.embedQuery(q),
    runner: () => {
      if (!book) return null
      const { id } = book
      return async (q, vector) => distinctHits(await deps.queryBook({ bookId: id, query: q, limit: SEARCH_LIMIT, vector }))
    },
  })
  const { query, results, searching, composing, setQuery, search } = typing

  /** Starts a new opening for a book; EPUB books get their index first. */
  async function open(bookId: string, format: string): Promise<void> {
    book = { id: bookId, format }
    const run = ++indexRun
    if (format === 'pdf') {
      indexing.value = false
      await search()
      return
    }
    indexing.value = true
    try {
      await deps.ensureIndex({ id: bookId, format })
    } catch {
      /* the search still runs over whatever index exists */
    }
    if (run !== indexRun) return
    indexing.value = false
    await search()
  }

  function close(): void {
    indexRun += 1
    book = null
    typing.reset()
    indexing.value = false
  }

  function choose(hit: SearchHitDto | undefined): boolean {
    if (!hit || !book) return false
    const target = hitLocator(hit, book.format)
    if (!target) return false
    deps.goTo(target)
    deps.requestClose()
    return true
  }

  function onKeydown(e: KeyboardEvent): void {
    if (composing.value || e.isComposing || e.keyCode === 229) return
    if (e.key === 'Escape') {
      e.preventDefault()
      deps.requestClose()
    } else if (e.key === 'Enter') {
      e.preventDefault()
      choose(results.value[0])
    }
  }

  return {
    query,
    results,
    searching,
    indexing,
    composing,
    setQuery,
    search,
    open,
    close,
    choose,
    onKeydown,
    pendingSearch: typing.pendingSearch,
  }
}

export type BookSearch = ReturnType<typeof createBookSearch>
