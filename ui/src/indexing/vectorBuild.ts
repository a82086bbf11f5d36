// Builds one book's vector index: the book is cut into chunks in a hidden
// reader, the chunks are embedded in batches of 32 (refused texts skipped),
// and the embedded ones are uploaded in slices of 12 through the staging
// commands, whose commit builds the index. The first batches are sent while
// the book is still being cut (see vectorBatchQueue.ts), and the slices of a
// batch go out while the next batch is being embedded (see vectorStagedUpload.ts).
import { embedWithSplitting, type EmbedTexts } from './vectorEmbedBatch'
import { type VectorChunk } from './vectorChunking'
import { BatchQueue, EMBED_BATCH_SIZE } from './vectorBatchQueue'
import { VectorStagedUpload, type EmbeddedChunk } from './vectorStagedUpload'

export { EMBED_BATCH_SIZE } from './vectorBatchQueue'
export { UPLOAD_PAUSE_MS, UPLOAD_SLICE_SIZE, uploadChunk } from './vectorStagedUpload'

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
  /** The embedding model `embed` asks for: the id the book's index is built under. */
  model: string
  /**
   * Cuts the book. `onChunks`, when given, receives the chunks as they are cut,
   * in order; together they are exactly the list answered.
   */
  extract(bookId: string, format: 'epub' | 'pdf', onChunks?: (chunks: VectorChunk[]) => void): Promise<VectorChunk[]>
  embed: EmbedTexts
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  /** Records that one text was refused by the endpoint and skipped. */
  onSkipped(): void
  sleep(ms: number): Promise<void>
}

async function embedAll(
  chunks: VectorChunk[],
  queue: BatchQueue,
  deps: BuildDeps,
  report: (p: BuildProgress) => void,
  onBatch: (embedded: EmbeddedChunk[], dim: number | null) => void,
) {
  let skipped = 0
  let dim: number | null = null
  report({ stage: 'embedding', total: chunks.length, completed: 0 })
  for (let start = 0; start < chunks.length; start += EMBED_BATCH_SIZE) {
    const batch = chunks.slice(start, start + EMBED_BATCH_SIZE)
    const result = await queue.result(start / EMBED_BATCH_SIZE, chunks)
    for (let i = 0; i < result.skipped; i++) deps.onSkipped()
    batch.forEach((chunk, i) => {
      const v = result.vectors[i]
      if (Array.isArray(v)) chunk.vector = v
    })
    skipped += result.skipped
    if (dim === null && result.dim !== null) dim = result.dim
    onBatch(batch.filter(isEmbedded), dim)
    report({ stage: 'embedding', total: chunks.length, completed: start + batch.length })
  }
  return { skipped, dim }
}

function isEmbedded(c: VectorChunk): c is EmbeddedChunk {
  return Array.isArray(c.vector)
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
  // Refused texts are recorded when the build takes their batch's result
  // (embedAll), so a batch sent early but never used records nothing.
  // A batch limit the endpoint showed (HTTP 413) holds for the rest of the book.
  const limit = { max: Infinity }
  const queue = new BatchQueue((texts) => embedWithSplitting(texts, deps.embed, () => {}, limit))
  const chunks = await deps.extract(book.id, format, (cut) => queue.offer(cut))
  if (chunks.length === 0) throw new Error(ERR_NO_CHUNKS)

  const upload = new VectorStagedUpload(book.id, deps.model, deps)
  let embedding
  try {
    embedding = await embedAll(chunks, queue, deps, report, (embedded, dim) => upload.add(embedded, dim))
  } catch (err) {
    await upload.abandon()
    throw err
  }
  const { skipped, dim } = embedding
  const embedded = chunks.filter(isEmbedded)
  if (embedded.length === 0) throw new Error(ERR_ALL_REFUSED)

  report({ stage: 'upload' })
  await upload.finish(dim ?? 0)
  report({ stage: 'done', total: chunks.length, completed: chunks.length })
  return { totalChunks: chunks.length, indexedChunks: embedded.length, skippedCount: skipped, dim: dim ?? 0, model: deps.model }
}
