// Progress reports of one book's full-text build, and where its chunks go.
import type { SearchChunkInput } from '../types'

export type IndexProgress =
  | { stage: 'open'; bookId: string }
  | { stage: 'section'; bookId: string; sectionIndex: number; sectionCount: number }
  | { stage: 'upload'; bookId: string; chunkCount: number }

export interface IndexBook {
  id: string
  format?: string | null
  title?: string | null
}

/**
 * Takes a book's chunks in reading order as they are cut, a section or a
 * few pages at a time, so that they can be sent while the rest is read.
 */
export type ChunkSink = (chunks: SearchChunkInput[]) => void
