// Builds one book's vector index: the book is cut into chunks in a hidden
// reader, the chunks are embedded in batches of 32 (refused texts skipped),
// and the embedded ones are uploaded in slices of 12 through the staging
// commands, whose commit builds the index.
import { embedWithSplitting, type EmbedTexts } from './vectorEmbedSplit'
import { cleanEmbeddingInput, stripSurrogates, uploadField, type VectorChunk } from './vectorChunking'

export const EMBEDDING_MODEL_ID = 'baai/bge-m3'
export const EMBED_BATCH_SIZE = 32
export const UPLOAD_SLICE_SIZE = 12
export const UPLOAD_PAUSE_MS = 10

export const ERR_UNSUPPORTED_FORMAT = '仅支持 epub/pdf 向量化'
export const ERR_NOT_DESKTOP = '向量化仅支持桌面端运行环境'
export const ERR_NO_CHUNKS = '未生成可用片段'
export const ERR_ALL_REFUSED = '无法向量化：内容被接口拦截（请更换向量服务或调整配置）'

export type BuildProgress =
  | { stage: 'chunking' }
  | { stage: 'embedding'; total: number; completed: number }
  | { stage: 'upload' }
  | { stage: 'done'; total: number; completed: number }

export interface BuildResult {
  totalChunks: number
  indexedChunks: number
  skippedCount: number
  dim: number
  model: string
}

export interface BuildDeps {
  isDesktop(): boolean
  extract(bookId: string, format: 'epub' | 'pdf'): Promise<VectorChunk[]>
  embed: EmbedTexts
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  /** Records that one text was refused by the endpoint and skipped. */
  onSkipped(): void
  sleep(ms: number): Promise<void>
}

/** The chunk as the staging commands take it: surrogates removed from every text. */
export function uploadChunk(chunk: VectorChunk & { vector: number[] }) {
  return {
    chapterKey: uploadField(chunk.chapterKey),
    chapterTitle: uploadField(chunk.chapterTitle),
    cfi: uploadField(chunk.cfi),
    page: chunk.page,
    text: stripSurrogates(chunk.text),
    textHash: stripSurrogates(chunk.textHash),
    vector: chunk.vector,
  }
}

async function embedAll(chunks: VectorChunk[], deps: BuildDeps, report: (p: BuildProgress) => void) {
  let skipped = 0
  let dim: number | null = null
  report({ stage: 'embedding', total: chunks.length, completed: 0 })
  for (let start = 0; start < chunks.length; start += EMBED_BATCH_SIZE) {
    const batch = chunks.slice(start, start + EMBED_BATCH_SIZE)
    const result = await embedWithSplitting(
      batch.map((c) => cleanEmbeddingInput(c.text)),
      deps.embed,
      deps.onSkipped,
    )
    batch.forEach((chunk, i) => {
      const v = result.vectors[i]
      if (Array.isArray(v)) chunk.vector = v
    })
    skipped += result.skipped
    if (dim === null && result.dim !== null) dim = result.dim
    report({ stage: 'embedding', total: chunks.length, completed: start + batch.length })
  }
  return { skipped, dim }
}

async function upload(bookId: string, dim: number, chunks: (VectorChunk & { vector: number[] })[], deps: BuildDeps) {
  const book = stripSurrogates(bookId)
  const model = stripSurrogates(EMBEDDING_MODEL_ID)
  await deps.invoke('vector_stage_begin', { args: { bookId: book, embeddingModelId: model, dim } })
  for (let start = 0; start < chunks.length; start += UPLOAD_SLICE_SIZE) {
    const slice = chunks.slice(start, start + UPLOAD_SLICE_SIZE).map(uploadChunk)
    await deps.invoke('vector_stage_append', { args: { bookId: book, embeddingModelId: model, dim, chunks: slice } })
    await deps.sleep(UPLOAD_PAUSE_MS)
  }
  await deps.invoke('vector_stage_commit', { args: { bookId: book } })
}

export async function buildVectorIndex(
  book: { id: string; format?: string | null },
  deps: BuildDeps,
  report: (p: BuildProgress) => void = () => {},
): Promise<BuildResult> {
  const format = book.format ?? 'epub'
  if (format !== 'epub' && format !== 'pdf') throw new Error(ERR_UNSUPPORTED_FORMAT)
  if (!deps.isDesktop()) throw new Error(ERR_NOT_DESKTOP)

  report({ stage: 'chunking' })
  const chunks = await deps.extract(book.id, format)
  if (chunks.length === 0) throw new Error(ERR_NO_CHUNKS)

  const { skipped, dim } = await embedAll(chunks, deps, report)
  const embedded = chunks.filter((c): c is VectorChunk & { vector: number[] } => Array.isArray(c.vector))
  if (embedded.length === 0) throw new Error(ERR_ALL_REFUSED)

  report({ stage: 'upload' })
  await upload(book.id, dim ?? 0, embedded, deps)
  report({ stage: 'done', total: chunks.length, completed: chunks.length })
  return { totalChunks: chunks.length, indexedChunks: embedded.length, skippedCount: skipped, dim: dim ?? 0, model: EMBEDDING_MODEL_ID }
}
