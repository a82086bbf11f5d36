// The upload of one book's full-text chunks: a staged replacement whose parts
// hold about 128 K characters each, so that serialising and sending one part
// never holds the page for long (a whole book of several MB in one call held
// it for most of a second, in the window's bridge as in the browser's fetch).
// Parts go out while the book is still being read; the book's index changes
// only at the commit, all at once.
import { services } from '../services'
import type { SearchChunkInput, SearchIndexStateDto } from '../services/types'
import { replaceLoneSurrogates } from '../services/indexing/fullTextChunking'
import { slicesByWeight, StagedUpload } from './stagedUpload'

export const UPLOAD_PART_CHARS = 128 * 1024

/** About the length of the chunk's JSON text. */
export function chunkChars(c: SearchChunkInput): number {
  return c.text.length + (c.chapterKey?.length ?? 0) + (c.chapterTitle?.length ?? 0) + (c.cfi?.length ?? 0) + 64
}

const wellFormed = <T extends string | null | undefined>(text: T): T =>
  (typeof text === 'string' ? replaceLoneSurrogates(text) : text) as T

/**
 * The chunk as it is sent: a half of a surrogate pair without its other half
 * (a book's own broken text) becomes U+FFFD, which keeps every position in the
 * text; the back end would refuse the whole part for it.
 */
export function uploadChunk(c: SearchChunkInput): SearchChunkInput {
  return {
    ...c,
    chapterKey: wellFormed(c.chapterKey),
    chapterTitle: wellFormed(c.chapterTitle),
    cfi: wellFormed(c.cfi),
    text: wellFormed(c.text),
  }
}

/**
 * An upload that replaces the book's index: `add` chunks as they are cut (full
 * parts are sent at once), then `finish` commits and answers the new state or
 * raises the first failure; `abandon` sends nothing more. Nothing is sent
 * before the first part is full or `finish` is called.
 */
export function openBookIndexUpload(a: {
  bookId: string
  format: string
  indexVersion: number
}): StagedUpload<SearchChunkInput, SearchIndexStateDto> {
  const search = services.search
  const { bookId, format, indexVersion } = a
  let uploadId = ''
  return new StagedUpload<SearchChunkInput, SearchIndexStateDto>(
    {
      begin: async () => {
        uploadId = await search.stageBegin(bookId)
      },
      append: (chunks) => search.stageAppend({ bookId, uploadId, chunks: chunks.map(uploadChunk) }),
      commit: () => search.stageCommit({ bookId, uploadId, format, indexVersion }),
    },
    { nextSlice: slicesByWeight(UPLOAD_PART_CHARS, chunkChars) },
  )
}
