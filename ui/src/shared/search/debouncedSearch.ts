// The typing side shared by the in-book and the library-wide search: the
// query, a debounced run, the query vector when an endpoint gives one, and
// results that only the newest search may replace.
import { ref } from 'vue'
import type { SearchHitDto } from '../../services/types'
import { createLatestGuard } from './latestOnly'

export const MIN_QUERY_CHARS = 2

/** Whether a query is long enough to search: at least two characters once trimmed. */
export function queryCounts(query: string): boolean {
  return Array.from(query.trim()).length >= MIN_QUERY_CHARS
}

export type SearchRun = (query: string, vector: number[] | null) => Promise<SearchHitDto[]>

export interface DebouncedSearchOptions {
  debounceMs: number
  embedQuery(query: string): Promise<number[] | null>
  /** The search to run now, or null when none may run (no book open). */
  runner(): SearchRun | null
}

export function createDebouncedSearch(opts: DebouncedSearchOptions) {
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
    const run = opts.runner()
    if (!run || !queryCounts(q)) {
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
        vector = await opts.embedQuery(q)
      } catch {
        vector = null
      }
      if (!searches.isLatest(ticket)) return
      const hits = await run(q, vector)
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
    }, opts.debounceMs)
  }

  /** Drops any search in flight and empties the query and the results. */
  function reset(): void {
    searches.invalidate()
    cancelTimer()
    query.value = ''
    results.value = []
    searching.value = false
    composing.value = false
  }

  return { query, results, searching, composing, search, setQuery, reset, pendingSearch: () => timer !== null }
}
