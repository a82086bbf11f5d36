// State and behaviour of the library-wide search: debounce the query, embed it
// when a vector endpoint is configured (any failure falls back to full text),
// ask the back end for hits across every book, and open the reader at a
// chosen hit. Only the newest search may replace the results.
import { createDebouncedSearch, queryCounts } from '../../shared/search/debouncedSearch'
import type { SearchHitDto } from '../../services/types'

export const GLOBAL_SEARCH_DEBOUNCE_MS = 220
export const GLOBAL_SEARCH_LIMIT = 40

export interface ReaderRoute {
  name: 'reader'
  params: { bookId: string }
  query: { title: string; cfi?: string; page?: string }
}

export interface GlobalSearchDeps {
  /** Loads the settings when needed and answers the query's vector, or null without an endpoint. */
  embedQuery(query: string): Promise<number[] | null>
  queryGlobal(a: { query: string; limit: number; vector?: number[] | null }): Promise<SearchHitDto[]>
  navigate(to: ReaderRoute): void
  /** Called when the search wants to close itself (Escape, a chosen hit). */
  requestClose(): void
}

export { queryCounts }

/** The reader route that opens a hit's book at the hit. */
export function hitRoute(hit: Pick<SearchHitDto, 'bookId' | 'bookTitle' | 'cfi' | 'page'>): ReaderRoute {
  const query: ReaderRoute['query'] = { title: typeof hit.bookTitle === 'string' ? hit.bookTitle : '' }
  if (typeof hit.cfi === 'string' && hit.cfi.trim()) query.cfi = hit.cfi
  if (typeof hit.page === 'number' && Number.isFinite(hit.page)) query.page = String(hit.page)
  return { name: 'reader', params: { bookId: hit.bookId }, query }
}

/** A stable key for a hit: its book and CFI, else its page, else its rank. */
export function hitKey(hit: Pick<SearchHitDto, 'bookId' | 'cfi' | 'page' | 'rank'>): string {
  if (typeof hit.cfi === 'string' && hit.cfi) return `${hit.bookId}:cfi:${hit.cfi}`
  if (typeof hit.page === 'number' && Number.isFinite(hit.page)) return `${hit.bookId}:page:${hit.page}`
  return `${hit.bookId}:rank:${hit.rank}`
}

export function createGlobalSearch(deps: GlobalSearchDeps) {
  const typing = createDebouncedSearch({
    debounceMs: GLOBAL_SEARCH_DEBOUNCE_MS,
    embedQuery: (q) => deps.embedQuery(q),
    runner: () => (q, vector) => deps.queryGlobal({ query: q, limit: GLOBAL_SEARCH_LIMIT, vector }),
  })
  const { query, results, searching, composing, setQuery, search } = typing

  function close(): void {
    typing.reset()
  }

  function choose(hit: SearchHitDto | undefined): boolean {
    if (!hit || typeof hit.bookId !== 'string' || !hit.bookId) return false
    deps.requestClose()
    deps.navigate(hitRoute(hit))
    return true
  }

  function onKeydown(e: KeyboardEvent): void {
    if (composing.value || e.isComposing || e.keyCode === 229) return
    if (e.key === 'Escape') {
      e.preventDefault()
      deps.requestClose()
    } else if (e.key === 'Enter') {
      if (choose(results.value[0])) e.preventDefault()
    }
  }

  return {
    query,
    results,
    searching,
    composing,
    setQuery,
    search,
    close,
    choose,
    onKeydown,
    pendingSearch: typing.pendingSearch,
  }
}

export type GlobalSearch = ReturnType<typeof createGlobalSearch>
