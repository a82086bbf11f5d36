// The staged upload of one book's embedded chunks: begin, slices of 12 with a
// short pause after each, then commit. Slices are sent as soon as they are
// full, while the next batches are still being embedded, so the upload mostly
// hides behind the endpoint's answer time. The calls themselves stay strictly
// one after another, in chunk order.
//
// Seen from outside, the build behaves as if the upload only started after the
// embedding: a failing staging call does not stop the embedding, and its error
// is only raised by `finish` (an embedding failure, raised first, wins over
// it); an abandoned upload sends nothing more and never commits.
import { stripSurrogates, uploadField, type VectorChunk } from './vectorChunking'

export const UPLOAD_SLICE_SIZE = 12
export const UPLOAD_PAUSE_MS = 10

export type EmbeddedChunk = VectorChunk & { vector: number[] }

export interface UploadDeps {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  sleep(ms: number): Promise<void>
}

/** The chunk as the staging commands take it: surrogates removed from every text. */
export function uploadChunk(chunk: EmbeddedChunk) {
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

export class StagedUpload {
  private readonly book: string
  private readonly model: string
  private dim: number | null = null
  private pending: EmbeddedChunk[] = []
  private begun = false
  private stopped = false
  private failure: { error: unknown } | null = null
  private chain: Promise<void> = Promise.resolve()

  constructor(bookId: string, modelId: string, private readonly deps: UploadDeps) {
    this.book = stripSurrogates(bookId)
    this.model = stripSurrogates(modelId)
  }

  /**
   * Takes the embedded chunks of one batch, in order. `dim` is the vector
   * length kept so far (null while unknown); full slices go out once it is known.
   */
  add(chunks: EmbeddedChunk[], dim: number | null): void {
    this.pending.push(...chunks)
    if (this.dim === null && dim !== null) this.dim = dim
    if (this.dim === null) return
    while (this.pending.length >= UPLOAD_SLICE_SIZE) this.sendSlice(this.pending.splice(0, UPLOAD_SLICE_SIZE))
  }

  /** Sends what is left and commits; raises the first staging failure. */
  async finish(dim: number): Promise<void> {
    if (this.dim === null) this.dim = dim
    while (this.pending.length > 0) this.sendSlice(this.pending.splice(0, UPLOAD_SLICE_SIZE))
    this.ensureBegun()
    this.enqueue(() => this.deps.invoke('vector_stage_commit', { args: { bookId: this.book } }))
    await this.chain
    if (this.failure) throw this.failure.error
  }

  /** Sends nothing more; resolves once the call in flight, if any, has ended. */
  async abandon(): Promise<void> {
    this.stopped = true
    await this.chain
  }

  private ensureBegun() {
    if (this.begun) return
    this.begun = true
    const args = { bookId: this.book, embeddingModelId: this.model, dim: this.dim ?? 0 }
    this.enqueue(() => this.deps.invoke('vector_stage_begin', { args }))
  }

  private sendSlice(slice: EmbeddedChunk[]) {
    this.ensureBegun()
    if (this.stopped || this.failure) return // nothing more is sent
    const args = { bookId: this.book, embeddingModelId: this.model, dim: this.dim ?? 0, chunks: slice.map(uploadChunk) }
    this.enqueue(async () => {
      await this.deps.invoke('vector_stage_append', { args })
      await this.deps.sleep(UPLOAD_PAUSE_MS)
    })
  }

  // Runs `step` after every earlier step, unless the upload was abandoned or
  // a step failed; a failure is kept for `finish`.
  private enqueue(step: () => Promise<unknown>) {
    this.chain = this.chain.then(async () => {
      if (this.stopped || this.failure) return
      try {
        await step()
      } catch (error) {
        this.failure = { error }
      }
    })
  }
}
