// The staged upload of one book's embedded chunks (see stagedUpload.ts):
// slices of 12 with a short pause after each, sent while the next batches are
// still being embedded, so the upload mostly hides behind the endpoint's
// answer time. Nothing is sent before the vector length is known.
//
// Seen from outside, the build behaves as if the upload only started after the
// embedding: a failing staging call does not stop the embedding, and its error
// is only raised by `finish` (an embedding failure, raised first, wins over
// it); an abandoned upload sends nothing more and never commits.
import { slicesOf, StagedUpload } from './stagedUpload'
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

export class VectorStagedUpload {
  private dim: number | null = null
  private readonly upload: StagedUpload<EmbeddedChunk>

  constructor(bookId: string, modelId: string, deps: UploadDeps) {
    const book = stripSurrogates(bookId)
    const model = stripSurrogates(modelId)
    const batch = () => ({ bookId: book, embeddingModelId: model, dim: this.dim ?? 0 })
    const full = slicesOf<EmbeddedChunk>(UPLOAD_SLICE_SIZE)
    this.upload = new StagedUpload(
      {
        begin: () => deps.invoke('vector_stage_begin', { args: batch() }),
        append: (slice) => deps.invoke('vector_stage_append', { args: { ...batch(), chunks: slice.map(uploadChunk) } }),
        commit: () => deps.invoke('vector_stage_commit', { args: { bookId: book } }),
      },
      // The chunks wait while the vector length is unknown.
      { nextSlice: (waiting) => (this.dim === null ? 0 : full(waiting)), pause: () => deps.sleep(UPLOAD_PAUSE_MS) },
    )
  }

  /**
   * Takes the embedded chunks of one batch, in order. `dim` is the vector
   * length kept so far (null while unknown); full slices go out once it is known.
   */
  add(chunks: EmbeddedChunk[], dim: number | null): void {
    if (this.dim === null && dim !== null) this.dim = dim
    this.upload.add(chunks)
  }

  /** Sends what is left and commits; raises the first staging failure. */
  async finish(dim: number): Promise<void> {
    if (this.dim === null) this.dim = dim
    await this.upload.finish()
  }

  /** Sends nothing more; resolves once the call in flight, if any, has ended. */
  abandon(): Promise<void> {
    return this.upload.abandon()
  }
}
