// Embedding of one batch of chunk texts. A batch that the endpoint refuses on
// content grounds is halved until the refused texts stand alone; each of those
// is skipped (an empty slot) and counted. A batch too large for the endpoint
// (HTTP 413, servers with a batch limit) is halved until it fits; with a
// `limit` shared by a build's batches, later batches start at the size that fit.

export interface EmbedResult {
  vectors: (number[] | null)[]
  dim: number | null
  skipped: number
}

export type EmbedTexts = (inputs: string[]) => Promise<{ vectors: number[][]; dim: number }>

/** A failure whose text names inappropriate content, safety or a policy is a content refusal. */
export function isContentRefusal(err: unknown): boolean {
  const text = (err instanceof Error ? err.message : typeof err === 'string' ? err : '').toLowerCase()
  return text.includes('inappropriate content') || text.includes('safety') || text.includes('policy')
}

/** The endpoint's answer that the request is larger than it takes. */
function isTooLarge(err: unknown): boolean {
  return !!err && typeof err === 'object' && (err as { status?: unknown }).status === 413
}

/** The most texts a request of this endpoint took so far. */
export interface BatchLimit {
  max: number
}

export async function embedWithSplitting(texts: string[], embed: EmbedTexts, onSkipped: () => void, limit: BatchLimit = { max: Infinity }): Promise<EmbedResult> {
  if (texts.length === 0) return { vectors: [], dim: null, skipped: 0 }
  if (texts.length > limit.max) return inHalves(texts, embed, onSkipped, limit)
  try {
    const { vectors, dim } = await embed(texts)
    return { vectors, dim, skipped: 0 }
  } catch (err) {
    if (isTooLarge(err)) {
      if (texts.length === 1) throw err
      limit.max = Math.min(limit.max, texts.length - 1)
    } else {
      if (!isContentRefusal(err)) throw err
      if (texts.length === 1) {
        onSkipped()
        return { vectors: [null], dim: null, skipped: 1 }
      }
    }
  }
  return inHalves(texts, embed, onSkipped, limit)
}

/** Both halves embedded in turn, their results joined. */
async function inHalves(texts: string[], embed: EmbedTexts, onSkipped: () => void, limit: BatchLimit): Promise<EmbedResult> {
  // The depth is bounded by the batch size (32 texts: five halvings).
  const half = Math.floor(texts.length / 2)
  const first = await embedWithSplitting(texts.slice(0, half), embed, onSkipped, limit)
  const second = await embedWithSplitting(texts.slice(half), embed, onSkipped, limit)
  return {
    vectors: [...first.vectors, ...second.vectors],
    dim: first.dim ?? second.dim,
    skipped: first.skipped + second.skipped,
  }
}
