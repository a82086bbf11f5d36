// The embedding batches of one build: chunks in batches of 32, embedded one
// request at a time in batch order. A batch may be sent while the book is
// still being cut, as soon as its 32 chunks exist, so the first requests
// overlap the chunking; the build still takes the results one by one, in
// order, after the chunking has ended, so its progress reports and the point
// at which a failure surfaces are those of a build that starts embedding
// afterwards. After a failed request no later batch is sent.
import { cleanEmbeddingInput, type VectorChunk } from './vectorChunking'
import type { EmbedResult } from './vectorEmbedBatch'

export const EMBED_BATCH_SIZE = 32

export class BatchQueue {
  private offered: VectorChunk[] = []
  private sent: { chunks: VectorChunk[]; result: Promise<EmbedResult> }[] = []
  private last: Promise<unknown> = Promise.resolve()

  constructor(private readonly embed: (texts: string[]) => Promise<EmbedResult>) {}

  /** Chunks as the cutting produces them, in book order; full batches go out at once. */
  offer(chunks: VectorChunk[]): void {
    this.offered.push(...chunks)
    while ((this.sent.length + 1) * EMBED_BATCH_SIZE <= this.offered.length) {
      const start = this.sent.length * EMBED_BATCH_SIZE
      this.send(this.offered.slice(start, start + EMBED_BATCH_SIZE))
    }
  }

  /** The result of batch `k` of the book's final chunk list (sent now if it was not yet). */
  result(k: number, all: VectorChunk[]): Promise<EmbedResult> {
    const batch = all.slice(k * EMBED_BATCH_SIZE, (k + 1) * EMBED_BATCH_SIZE)
    const early = this.sent[k]
    if (early && sameChunks(early.chunks, batch)) return early.result
    // Not sent early, or sent for other chunks than the final list holds
    // (the cutting did not offer exactly what it answered): send it now.
    this.sent.length = Math.min(this.sent.length, k)
    return this.send(batch)
  }

  private send(batch: VectorChunk[]): Promise<EmbedResult> {
    const texts = batch.map((c) => cleanEmbeddingInput(c.text))
    // Runs only once the request before it has succeeded.
    const result = this.last.then(() => this.embed(texts))
    result.catch(() => {}) // raised when the build takes this result
    this.last = result
    this.sent.push({ chunks: batch, result })
    return result
  }
}

function sameChunks(a: VectorChunk[], b: VectorChunk[]): boolean {
  return a.length === b.length && a.every((c, i) => c === b[i])
}
