// Full-text and vector search commands.
import { isDesktopRuntime } from './runtime'
import type { Shell } from './shell'
import type { SearchChunkInput, SearchHitDto, SearchIndexStateDto, VectorHitDto, VectorIndexStateDto } from './types'

/**
 * Version of the full-text chunking; a change re-indexes every book. 2: a
 * block nested in another block is no longer indexed a second time.
 */
export const indexVersion = 2

/** The query's vector and, when known, the embedding model that made it. */
function withVector<T extends Record<string, unknown>>(args: T, vector?: number[] | null, model?: string | null) {
  if (!vector) return args
  return model ? { ...args, vector, embeddingModelId: model } : { ...args, vector }
}

export function createSearchService(shell: Shell) {
  return {
    async getIndexState(bookId: string): Promise<SearchIndexStateDto | null> {
      if (!isDesktopRuntime()) return null
      return (await shell.invoke<SearchIndexStateDto | null>('search_get_index_state', { args: { bookId } })) ?? null
    },
    async replaceBookIndex(a: { bookId: string; format: string; indexVersion: number; chunks: SearchChunkInput[] }) {
      if (!isDesktopRuntime()) throw new Error('搜索索引仅支持桌面端运行环境')
      const { bookId, format, indexVersion: version, chunks } = a
      return shell.invoke<SearchIndexStateDto>('search_replace_book_index', {
        args: { bookId, format, indexVersion: version, chunks },
      })
    },
    /**
     * The staged replacement of a book's index, sent in parts: begin answers
     * the upload's id, appends add chunks to it, and the commit replaces the
     * index with all of them at once.
     */
    async stageBegin(bookId: string): Promise<string> {
      if (!isDesktopRuntime()) throw new Error('搜索索引仅支持桌面端运行环境')
      return shell.invoke<string>('search_stage_begin', { args: { bookId } })
    },
    async stageAppend(a: { bookId: string; uploadId: string; chunks: SearchChunkInput[] }): Promise<void> {
      if (!isDesktopRuntime()) throw new Error('搜索索引仅支持桌面端运行环境')
      await shell.invoke('search_stage_append', { args: { bookId: a.bookId, uploadId: a.uploadId, chunks: a.chunks } })
    },
    async stageCommit(a: { bookId: string; uploadId: string; format: string; indexVersion: number }) {
      if (!isDesktopRuntime()) throw new Error('搜索索引仅支持桌面端运行环境')
      const { bookId, uploadId, format, indexVersion: version } = a
      return shell.invoke<SearchIndexStateDto>('search_stage_commit', {
        args: { bookId, uploadId, format, indexVersion: version },
      })
    },
    /** Only books whose vector index was built with `model` are searched by vector. */
    async queryGlobal(a: { query: string; limit: number; vector?: number[] | null; model?: string | null }): Promise<SearchHitDto[]> {
      if (!isDesktopRuntime()) return []
      return shell.invoke<SearchHitDto[]>('search_query_global', {
        args: withVector({ query: a.query, limit: a.limit }, a.vector, a.model),
      })
    },
    async queryBook(a: { bookId: string; query: string; limit: number; vector?: number[] | null }) {
      if (!isDesktopRuntime()) return [] as SearchHitDto[]
      return shell.invoke<SearchHitDto[]>('search_query_book', {
        args: withVector({ bookId: a.bookId, query: a.query, limit: a.limit }, a.vector),
      })
    },
  }
}

export function createVectorSearchService(shell: Shell) {
  return {
    async getIndexState(bookId: string): Promise<VectorIndexStateDto | null> {
      if (!isDesktopRuntime()) return null
      return (await shell.invoke<VectorIndexStateDto | null>('vector_get_index_state', { args: { bookId } })) ?? null
    },
    async queryBook(a: { bookId: string; vector: number[]; limit?: unknown; chapterKey?: string | null }) {
      if (!isDesktopRuntime()) return [] as VectorHitDto[]
      const args: Record<string, unknown> = { bookId: a.bookId, vector: a.vector }
      if (typeof a.limit === 'number' && Number.isFinite(a.limit)) {
        args.limit = Math.min(60, Math.max(1, Math.floor(a.limit)))
      }
      if (a.chapterKey !== undefined && a.chapterKey !== null) args.chapterKey = a.chapterKey
      return shell.invoke<VectorHitDto[]>('vector_query_book', { args })
    },
  }
}
