// State and behaviour of the library-wide search: debounce the query, embed it
// when a vector endpoint is configured (any failure falls back to full text),
// ask the back end for hits across every book, and open the reader at a
// chosen hit. Only the newest search may replace the results.
import { ref, watch } from 'vue'
import { createDebouncedSearch, queryCounts } from '../../reader/search/debouncedSearch'
import type { SearchHitDto } from '../../services/types'

export const GLOBAL_SEARCH_DEBOUNCE_MS = 220
export const GLOBAL_SEARCH_LIMIT = 40
/**
 * How long a search runs before the list says it is searching. A quick answer
 * then goes straight from the previous list to the hits: painting the notice
 * for a few milliseconds would cost a whole frame under the blurred backdrop,
 * and the hits would wait for that frame.
 */
export const SEARCHING_NOTICE_DELAY_MS = 200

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

  // Follows `searching`, but turns on only once a search has run for the
  // notice delay; it turns off as soon as the search ends.
  const searchingShown = ref(false)
  let noticeTimer: ReturnType<typeof setTimeout> | null = null
  function cancelNotice(): void {
    if (noticeTimer !== null) clearTimeout(noticeTimer)
    noticeTimer = null
  }
  watch(
    searching,
    (on) => {
      cancelNotice()
      if (!on) {
        searchingShown.value = false
      } else if (!searchingShown.value) {
        noticeTimer = setTimeout(() => {
          noticeTimer = null
          searchingShown.value = searching.value
        }, SEARCHING_NOTICE_DELAY_MS)
      }
    },
    { flush: 'sync' },
  )

  function close(): void {
    typing.reset()
    cancelNotice()
    searchingShown.value = false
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
    searchingShown,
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
