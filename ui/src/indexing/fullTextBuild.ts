// Builds the full-text index of one book: skipped when the stored index is
// current, otherwise the book is opened in a hidden reader and cut into
// chunks, which go out in one staged replacement (fullTextUpload.ts) while
// the rest of the book is still being read. Concurrent requests for a book
// share one build.
import { services } from '../services'
import { indexVersion } from '../services/search'
import type { SearchIndexStateDto } from '../services/types'
import type { ChunkSink, IndexBook, IndexProgress } from '../services/indexing/fullTextTypes'
import { openBookIndexUpload } from './fullTextUpload'

export type { IndexBook, IndexProgress } from '../services/indexing/fullTextTypes'

const inFlight = new Map<string, Promise<SearchIndexStateDto | null>>()

/** The book's format for indexing: "epub" when absent; null for formats that are not indexed. */
export function indexFormat(format: string | null | undefined): 'epub' | 'pdf' | null {
  const f = format ?? 'epub'
  return f === 'epub' || f === 'pdf' ? f : null
}

/** A stored index needs no rebuild when it has the book's format, this version and some chunks. */
export function isIndexCurrent(state: SearchIndexStateDto | null | undefined, format: string): boolean {
  return !!state && state.format === format && state.indexVersion === indexVersion && state.chunks > 0
}

// The extractions load the reading engines, so they are fetched on first use.
async function extractChunks(bookId: string, format: 'epub' | 'pdf', emit: ChunkSink, onProgress?: (p: IndexProgress) => void) {
  if (format === 'pdf') return (await import('./fullTextPdfChunks')).extractPdfChunks(bookId, emit, onProgress)
  const [{ extractEpubChunks }, { hiddenEpubPreferences }] = await Promise.all([
    import('./fullTextEpubChunks'),
    import('./hiddenEpubPreferences'),
  ])
  return extractEpubChunks(bookId, hiddenEpubPreferences(), emit, onProgress)
}

async function build(
  bookId: string,
  format: 'epub' | 'pdf',
  opts: { force?: boolean; onProgress?: (p: IndexProgress) => void },
): Promise<SearchIndexStateDto | null> {
  let state: SearchIndexStateDto | null = null
  try {
    state = await services.search.getIndexState(bookId)
  } catch {
    state = null
  }
  if (!opts.force && isIndexCurrent(state, format)) return state
  const upload = openBookIndexUpload({ bookId, format, indexVersion })
  let count = 0
  try {
    count = await extractChunks(bookId, format, (chunks) => upload.add(chunks), opts.onProgress)
  } catch (err) {
    // What was sent stays staged, never committed, until a later upload sweeps it.
    await upload.abandon()
    throw err
  }
  opts.onProgress?.({ stage: 'upload', bookId, chunkCount: count })
  if (count === 0) {
    await upload.abandon()
    return null
  }
  return upload.finish()
}

/**
 * Makes sure the book's full-text index is current; answers the stored or new
 * index state, or null when nothing was built or anything failed. Never throws.
 */
export function ensureBookSearchIndex(
  book: IndexBook,
  opts: { force?: boolean; onProgress?: (p: IndexProgress) => void } = {},
): Promise<SearchIndexStateDto | null> {
  const bookId = book?.id
  if (!bookId) return Promise.resolve(null)
  const pending = inFlight.get(bookId)
  if (pending) return pending
  const format = indexFormat(book.format)
  if (!format) return Promise.resolve(null)
  const run = build(bookId, format, opts)
    .catch((err) => {
      console.warn(`[fullTextIndexer] ${bookId} not indexed:`, err)
      return null
    })
    .finally(() => inFlight.delete(bookId))
  inFlight.set(bookId, run)
  return run
}
