// State and behaviour of the library-wide search: debounce the query, embed it
// when a vector endpoint is configured (any failure falls back to full text),
// ask the back end for hits across every book, and open the reader at a
// chosen hit. Only the newest search may replace the results.
import { ref } from 'vue'
import { createLatestGuard } from '../../reader/search/latestOnly'
import type { SearchHitDto } from '../../services/types'

export const GLOBAL_SEARCH_DEBOUNCE_MS = 220
export const GLOBAL_SEARCH_LIMIT = 40
export const MIN_QUERY_CHARS = 2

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

/** Whether a query is long enough to search: at least two characters once trimmed. */
export function queryCounts(query: string): boolean {
  return Array.from(query.trim()).length >= MIN_QUERY_CHARS
}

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
  const query = ref('')
  const results = ref<SearchHitDto[]>([])
  const searching = ref(false)
  const composing = ref(false)

  const searches = createLatestGuard()
  let timer: ReturnType<typeof setTimeout> | null = null

  function cancelTimer() {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  async function search(): Promise<void> {
    cancelTimer()
    const q = query.value.trim()
    if (!queryCounts(q)) {
      searches.invalidate()
      results.value = []
      searching.value = false
      return
    }
    const ticket = searches.begin()
    searching.value = true
    try {
      let vector: number[] | null = null
      try {
        vector = await deps.embedQuery(q)
      } catch {
        vector = null
      }
      if (!searches.isLatest(ticket)) return
      const hits = await deps.queryGlobal({ query: q, limit: GLOBAL_SEARCH_LIMIT, vector })
      if (searches.isLatest(ticket)) results.value = Array.isArray(hits) ? hits : []
    } catch {
      /* a failed search leaves the previous results on screen */
    } finally {
      if (searches.isLatest(ticket)) searching.value = false
    }
  }

  function setQuery(value: string): void {
    query.value = value
    cancelTimer()
    timer = setTimeout(() => {
      timer = null
      void search()
    }, GLOBAL_SEARCH_DEBOUNCE_MS)
  }

  function close(): void {
    searches.invalidate()
    cancelTimer()
    query.value = ''
    results.value = []
    searching.value = false
    composing.value = false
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
    pendingSearch: () => timer !== null,
  }
}

export type GlobalSearch = ReturnType<typeof createGlobalSearch>
