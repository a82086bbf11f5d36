// The background queue of the full-text index: books are indexed one at a
// time with a short pause between them, and the status is shared with the
// screens (the global search shows it).
//
// Feeding the queue: the shell hands over the whole library once the list has
// arrived; the library store hands over imported and edited books; the reader
// screen hands over the open book a little after it opened.
import { reactive, watch } from 'vue'
import { isDesktopRuntime } from '../services/runtime'
import { ensureBookSearchIndex, indexFormat } from './fullTextBuild'
import type { IndexBook } from '../services/indexing/fullTextTypes'

export const QUEUE_PAUSE_MS = 80
export const SHELL_START_DELAY_MS = 1800

export interface SearchIndexStatus {
  running: boolean
  queued: number
  done: number
  total: number
  currentTitle: string | null
}

export const searchIndexStatus = reactive<SearchIndexStatus>({
  running: false,
  queued: 0,
  done: 0,
  total: 0,
  currentTitle: null,
})

const waiting: string[] = []
const entries = new Map<string, { id: string; format: string; title: string | null }>()
let running = false

function refresh() {
  searchIndexStatus.running = running
  searchIndexStatus.queued = waiting.length
  searchIndexStatus.total = searchIndexStatus.done + waiting.length
}

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms))

async function work() {
  if (running || !isDesktopRuntime()) return
  running = true
  refresh()
  try {
    while (waiting.length > 0) {
      const id = waiting.shift() as string
      const entry = entries.get(id)
      entries.delete(id)
      refresh()
      if (!entry) continue
      if (indexFormat(entry.format) !== null) {
        searchIndexStatus.currentTitle = entry.title
        await ensureBookSearchIndex({ id: entry.id, format: entry.format })
      }
      searchIndexStatus.done += 1
      refresh()
      await pause(QUEUE_PAUSE_MS)
    }
  } finally {
    running = false
    searchIndexStatus.currentTitle = null
    refresh()
  }
}

/** Appends the books that are not already waiting and starts the worker. */
export function enqueueBooks(books: IndexBook[]): void {
  if (!isDesktopRuntime()) return
  for (const b of books) {
    if (!b?.id || entries.has(b.id)) continue
    waiting.push(b.id)
    entries.set(b.id, { id: b.id, format: b.format ?? 'epub', title: b.title ?? null })
  }
  refresh()
  void work()
}

export const searchIndexQueue = { enqueueBooks }

/** Kept for the callers that hand over imported and edited books. */
export const enqueueFullTextIndex = enqueueBooks

/**
 * Hands the library to the queue once its list has really arrived (a load
 * that is already running finishes first), after the start-up delay. Answers
 * a canceller for a shell that goes away earlier.
 */
export function scheduleLibraryIndex(
  library: { books: IndexBook[]; ready: boolean; loading: boolean },
  delayMs = SHELL_START_DELAY_MS,
): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null
  let stop: (() => void) | null = null
  stop = watch(
    () => library.ready && !library.loading,
    (loaded) => {
      if (!loaded || timer) return
      timer = setTimeout(() => enqueueBooks(library.books), delayMs)
      stop?.()
    },
    { immediate: true },
  )
  if (timer) stop()
  return () => {
    stop?.()
    if (timer) clearTimeout(timer)
  }
}

/** For tests: the queue's state back to the start. */
export function resetSearchIndexQueueForTests(): void {
  waiting.length = 0
  entries.clear()
  Object.assign(searchIndexStatus, { running: false, queued: 0, done: 0, total: 0, currentTitle: null })
}
