// Semantic search of one book for the assistant tools: index check, query
// embedding, nearest chunks, evidence entries with hit ids.
import type { EndpointSettings } from '../../settingsRecord'
import type { VectorHitDto, VectorIndexStateDto } from '../../types'
import { cutSnippet, type EvidenceStore, type SearchBudget } from './evidence'

export interface VectorSearchDeps {
  getIndexState(bookId: string): Promise<VectorIndexStateDto | null>
  queryBook(a: { bookId: string; vector: number[]; limit?: unknown }): Promise<VectorHitDto[]>
  embedBatch(a: { inputs: string[]; endpoint: EndpointSettings }): Promise<{ vectors: number[][] }>
}

export interface VectorSearchRun {
  deps: VectorSearchDeps
  endpoint: EndpointSettings | null
  evidence: EvidenceStore
  budget: SearchBudget
  kind: 'reader' | 'thought'
  bookTitle?: (bookId: string) => string
}

const DEFAULT_MODEL = 'baai/bge-m3'

/** A chapter key without fragment, URI-decoded (an undecodable key as it is). */
export function normalizeChapterKey(key: unknown): string {
  const text = typeof key === 'string' ? key : ''
  const hash = text.indexOf('#')
  const bare = hash >= 0 ? text.slice(0, hash) : text
  try {
    return decodeURIComponent(bare)
  } catch {
    return bare
  }
}

export async function vectorSearch(
  run: VectorSearchRun,
  a: { bookId: string; query: string; k?: number; chapterKey?: string },
): Promise<Record<string, unknown>> {
  run.budget.take()
  const state = await run.deps.getIndexState(a.bookId)
  if (!state || state.status !== 'ready' || !(state.chunkCount > 0)) {
    return { hits: [], index: { ready: false, embeddingModelId: state?.embeddingModelId ?? null, dim: state?.dim ?? null } }
  }
  const endpoint = run.endpoint
  if (!endpoint || typeof endpoint.baseUrl !== 'string' || !endpoint.baseUrl.trim()) {
    throw new Error('vector_endpoint_not_configured')
  }
  const embedded = await run.deps.embedBatch({ inputs: [a.query], endpoint })
  const vector = embedded?.vectors?.[0]
  if (!Array.isArray(vector) || vector.length === 0) throw new Error('embedding_empty')
  if (typeof state.dim === 'number' && state.dim > 0 && state.dim !== vector.length) throw new Error('vector_dim_mismatch')

  const k = a.k ?? 12
  const chapter = a.chapterKey !== undefined
  let hits = await run.deps.queryBook({ bookId: a.bookId, vector, limit: chapter ? 60 : k })
  if (chapter) {
    const wanted = normalizeChapterKey(a.chapterKey)
    const inChapter = hits.filter((h) => normalizeChapterKey(h.chapterKey) === wanted)
    hits = (inChapter.length ? inChapter : hits).slice(0, k)
  }
  const out = hits.map((h) => {
    const hitId = run.evidence.nextHitId()
    const chapterKey = h.chapterKey ?? (chapter ? (a.chapterKey ?? null) : null)
    const bookId = h.bookId || a.bookId
    if (run.kind === 'reader') {
      run.evidence.put({
        hitId, bookId, chapterKey, chapterTitle: h.chapterTitle ?? null, cfi: h.cfi ?? null, page: h.page ?? null,
        snippet: h.snippet ?? '', score: h.score, source: 'vector',
      })
    } else {
      run.evidence.put({
        hitId,
        citation: {
          type: 'book', bookId, chapterKey, chapterTitle: h.chapterTitle ?? null, cfi: h.cfi ?? null, page: h.page ?? null,
          snippet: cutSnippet(h.snippet), source: 'vector',
        },
      })
    }
    const hit: Record<string, unknown> = { hitId, bookId }
    if (run.kind === 'thought') hit.bookTitle = run.bookTitle?.(bookId) ?? ''
    Object.assign(hit, {
      chapterKey, chapterTitle: h.chapterTitle ?? null, cfi: h.cfi ?? null, page: h.page ?? null,
      snippet: cutSnippet(h.snippet), score: h.score, source: 'vector',
    })
    return hit
  })
  return {
    hits: out,
    index: { ready: true, embeddingModelId: state.embeddingModelId || DEFAULT_MODEL, dim: vector.length || state.dim },
  }
}
