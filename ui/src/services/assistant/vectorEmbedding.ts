// The embedding client: short texts in, one vector each out, through the
// configured endpoint (the hosted service's or the user's own). Every failure
// is thrown to the caller; nothing is cached and nothing is logged.
import type { EndpointSettings } from '../settingsRecord'
import { EMBED_MAX_CHARS, vectorEmbedRequestPayload } from '../analyticsPayloads'
import { signingSecrets, type FetchLike } from './clientSignature'
import { isContentPolicyError, requestEmbeddings, type Wait } from './embeddingRequest'
import { headerSecrets, redactSecrets } from './redactSecrets'

/** The model asked for when the endpoint names none (the hosted service's). */
export const DEFAULT_EMBEDDING_MODEL = 'baai/bge-m3'
export const EMBED_RETRIES = 5
const HOSTED_MARK = '/api/v1/ai'

export const EMBEDDING_INPUT_EMPTY = '向量化输入为空'
export const EMBEDDING_EMPTY = '向量化返回为空'
export const EMBEDDING_COUNT_MISMATCH = '向量化返回数量不一致'
export const EMBEDDING_BAD_FORMAT = '向量化返回格式不正确'

export interface EmbeddingResult {
  vectors: number[][]
  dim: number
  model: string
}

/** A failed embedding request, with the HTTP status when one was received and the answer. */
export class VectorEmbeddingError extends Error {
  status?: number
  raw?: unknown
  constructor(message: string, status?: number, raw?: unknown) {
    super(message)
    this.name = 'VectorEmbeddingError'
    this.status = status
    this.raw = raw
  }
}

export interface VectorEmbeddingDeps {
  /** The platform fetch (plain path). */
  fetch: FetchLike
  /** The signing fetch; without one only the plain path exists. */
  signedFetch?: FetchLike | null
  /** A valid AI token for the hosted service at `serviceBase` with the given scope. */
  getAiToken(serviceBase: string, scope: string[]): Promise<string>
  /** Records a usage event in the background. */
  track(name: string, payload: Record<string, unknown>): void
  wait?: Wait
}

const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''

/**
 * The model an endpoint's requests name: its configured model, else the
 * default. A book's vectors are uploaded under this id, so queries made with
 * another model are refused by the index instead of compared.
 */
export function embeddingModelOf(endpoint: EndpointSettings | null | undefined): string {
  const model = endpoint?.model
  return nonBlank(model) ? model.trim() : DEFAULT_EMBEDDING_MODEL
}

/** The failure as the caller sees it, with the request's secrets cut out of its texts. */
function wrap(err: unknown, secrets: unknown[]): VectorEmbeddingError {
  const e = (err ?? {}) as { message?: unknown; statusCode?: unknown; responseBody?: unknown; data?: unknown }
  const message = redactSecrets(typeof e.message === 'string' ? e.message : String(err), secrets)
  const status = typeof e.statusCode === 'number' ? e.statusCode : undefined
  const raw = nonBlank(e.responseBody) ? redactSecrets(e.responseBody, secrets) : redactedValue(e.data, secrets)
  const text = status !== undefined ? `向量化失败 (${status}): ${message}` : `向量化失败: ${message}`
  return new VectorEmbeddingError(text, status, raw)
}

function redactedValue(value: unknown, secrets: unknown[]): unknown {
  if (value === undefined || value === null) return value
  try {
    return JSON.parse(redactSecrets(JSON.stringify(value), secrets))
  } catch {
    return undefined
  }
}

export function createVectorEmbeddingService(deps: VectorEmbeddingDeps) {
  async function embedBatch(a: { inputs: string[]; endpoint: EndpointSettings }): Promise<EmbeddingResult> {
    const endpoint = a.endpoint ?? {}
    let base = typeof endpoint.baseUrl === 'string' ? endpoint.baseUrl.trim() : ''
    if (base.endsWith('/')) base = base.slice(0, -1)
    if (!base) throw new Error('向量化接口未配置')

    const inputs = (Array.isArray(a.inputs) ? a.inputs : []).map((t) =>
      Array.from(typeof t === 'string' ? t.trim() : '')
        .slice(0, EMBED_MAX_CHARS)
        .join(''),
    )
    if (inputs.length === 0 || inputs.some((t) => t === '')) throw new Error(EMBEDDING_INPUT_EMPTY)

    const model = embeddingModelOf(endpoint)
    const hosted = !nonBlank(endpoint.apiKey) && base.includes(HOSTED_MARK)
    const headers: Record<string, string> = {}
    if (hosted) {
      const serviceBase = base.slice(0, base.indexOf(HOSTED_MARK))
      headers.Authorization = `Bearer ${await deps.getAiToken(serviceBase, ['embedding'])}`
    }
    const expected =
      typeof endpoint.dimension === 'number' && Number.isFinite(endpoint.dimension) && endpoint.dimension > 0
        ? endpoint.dimension
        : null

    try {
      deps.track('vector_embed_request', vectorEmbedRequestPayload({ count: inputs.length, model, dimensions: expected }))
    } catch {
      /* recording never disturbs the request */
    }

    try {
      const signed = endpoint.requireClientSignature === true || hosted
      const fetchFn = signed ? deps.signedFetch : deps.fetch
      if (!fetchFn) throw new Error('vector_client_unavailable')
      const answer = await requestEmbeddings({
        endpoint: { baseUrl: base, apiKey: endpoint.apiKey, headers },
        model,
        values: inputs,
        dimensions: expected,
        encodingFormat: 'float',
        maxRetries: EMBED_RETRIES,
        fetch: fetchFn,
        wait: deps.wait,
      })
      const vectors = answer.embeddings
      if (!Array.isArray(vectors) || vectors.length === 0) throw new Error(EMBEDDING_EMPTY)
      if (vectors.length !== inputs.length) throw new Error(EMBEDDING_COUNT_MISMATCH)
      if (vectors.some((v) => !Array.isArray(v))) throw new Error(EMBEDDING_BAD_FORMAT)
      const first = vectors[0] as unknown[]
      if (first.length === 0) throw new Error(EMBEDDING_EMPTY)
      if (expected !== null && first.length !== expected) {
        throw new Error(`向量维度不匹配：期望 ${expected}，实际 ${first.length}`)
      }
      return { vectors: vectors as number[][], dim: first.length, model }
    } catch (err) {
      throw wrap(err, [endpoint.apiKey, ...headerSecrets(headers), ...headerSecrets(endpoint.headers), ...signingSecrets()])
    }
  }

  return { embedBatch, isContentPolicyError }
}

export type VectorEmbeddingService = ReturnType<typeof createVectorEmbeddingService>
