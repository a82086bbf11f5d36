// One OpenAI-compatible embedding exchange: base normalisation, the request,
// retries with exponential back-off on transient statuses, and the answer's
// vectors. The key travels only in the Authorization header, and is cut out
// of the endpoint's error texts.
import { signingSecrets, type FetchLike } from './clientSignature'
import { headerSecrets, redactSecrets } from './redactSecrets'

export const EMBEDDING_ENDPOINT_MISSING = '向量化接口未配置'
export const EMBEDDING_MODEL_MISSING = '未配置 Embedding 模型'
export const EMBEDDING_FAILED = '向量化失败'
export const EMBEDDING_BAD_FORMAT = '向量化返回格式不正确'
export const EMBEDDING_BAD_INDEX = '向量化返回的序号重复或缺失'

const RETRY_STATUSES = new Set([408, 409, 429])
export const BACKOFF_BASE_MS = 300

/** Waits `ms`, ending early with an abort error when the signal fires. */
export type Wait = (ms: number, signal?: AbortSignal) => Promise<void>

function abortError(): Error {
  const err = new Error('Aborted')
  err.name = 'AbortError'
  return err
}

export const realWait: Wait = (ms, signal) =>
  new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortError())
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort)
      resolve()
    }, ms)
    function onAbort() {
      clearTimeout(timer)
      reject(abortError())
    }
    signal?.addEventListener('abort', onAbort, { once: true })
  })

/** An HTTP failure of the embedding endpoint. */
export class EmbeddingHttpError extends Error {
  statusCode: number
  responseBody: string
  data: unknown
  constructor(message: string, statusCode: number, responseBody: string, data: unknown) {
    super(message)
    this.name = 'EmbeddingHttpError'
    this.statusCode = statusCode
    this.responseBody = responseBody
    this.data = data
  }
}

/**
 * The endpoint base without one trailing "/" and without a trailing
 * "/embeddings" (or else "/chat/completions"); requests go to base + "/embeddings".
 */
export function normaliseEmbeddingBase(baseUrl: unknown): string {
  let base = typeof baseUrl === 'string' ? baseUrl.trim() : ''
  if (base.endsWith('/')) base = base.slice(0, -1)
  if (base.endsWith('/embeddings')) base = base.slice(0, -'/embeddings'.length)
  else if (base.endsWith('/chat/completions')) base = base.slice(0, -'/chat/completions'.length)
  return base
}

/** Whether an error is the endpoint refusing the content rather than failing. */
export function isContentPolicyError(err: unknown): boolean {
  const message = err instanceof Error ? err.message : typeof err === 'string' ? err : ''
  const m = message.toLowerCase()
  return ['inappropriate content', 'content policy', 'safety', 'policy'].some((w) => m.includes(w))
}

function headerValue(headers: Record<string, string> | undefined, name: string): string | undefined {
  if (!headers) return undefined
  return headers[name] ?? headers[name.toLowerCase()]
}

function bearerToken(value: string | undefined): string {
  const m = /^bearer\s+(.+)$/i.exec((value ?? '').trim())
  return m ? m[1].trim() : ''
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''

export interface EmbeddingRequest {
  endpoint: { baseUrl: string; apiKey?: string; headers?: Record<string, string> }
  model: string
  values: string[]
  dimensions?: number | null
  encodingFormat?: string
  signal?: AbortSignal
  maxRetries?: number
  fetch: FetchLike
  wait?: Wait
}

type EmbeddingItem = { embedding: unknown; index?: unknown }

/**
 * The vectors in input order. Servers and proxies may list the items in
 * another order, each carrying its input's `index`: when every item has one,
 * each goes to its place (a repeated or missing place is an error); without
 * indexes the list order is the input order.
 */
function placedByIndex(items: EmbeddingItem[], text: string, json: unknown): unknown[] {
  if (items.length === 0 || !items.every((item) => typeof item.index === 'number')) return items.map((item) => item.embedding)
  const placed: unknown[] = new Array(items.length)
  const seen = new Array<boolean>(items.length).fill(false)
  for (const item of items) {
    const at = item.index as number
    if (!Number.isInteger(at) || at < 0 || at >= items.length || seen[at]) {
      throw Object.assign(new Error(EMBEDDING_BAD_INDEX), { responseBody: text, data: json })
    }
    seen[at] = true
    placed[at] = item.embedding
  }
  return placed
}

export async function requestEmbeddings(r: EmbeddingRequest): Promise<{ embeddings: unknown[]; model: string }> {
  const base = normaliseEmbeddingBase(r.endpoint.baseUrl)
  if (!base) throw new Error(EMBEDDING_ENDPOINT_MISSING)
  const model = typeof r.model === 'string' ? r.model.trim() : ''
  if (!model) throw new Error(EMBEDDING_MODEL_MISSING)

  const given = r.endpoint.headers ?? {}
  const key = (typeof r.endpoint.apiKey === 'string' ? r.endpoint.apiKey.trim() : '') || bearerToken(headerValue(given, 'Authorization'))
  const headers: Record<string, string> = { 'Content-Type': 'application/json', ...given }
  const hasAuthHeader = 'Authorization' in given || 'authorization' in given
  if (key && !hasAuthHeader) headers.Authorization = `Bearer ${key}`

  const body: Record<string, unknown> = { model, input: r.values, encoding_format: r.encodingFormat || 'float' }
  if (typeof r.dimensions === 'number' && Number.isFinite(r.dimensions) && r.dimensions > 0) body.dimensions = r.dimensions
  const payload = JSON.stringify(body)
  const retries = Math.max(0, Math.floor(r.maxRetries ?? 0))
  const wait = r.wait ?? realWait
  const url = `${base}/embeddings`

  for (let attempt = 0; ; attempt++) {
    // A failure without a status (network, abort) is thrown at once.
    const res = await r.fetch(url, { method: 'POST', headers, body: payload, signal: r.signal })
    let text = ''
    try {
      text = await res.text()
    } catch {
      text = ''
    }
    if (!res.ok) text = redactSecrets(text, [key, ...headerSecrets(headers), ...signingSecrets()])
    let json: unknown = null
    if (text.trim()) {
      try {
        json = JSON.parse(text)
      } catch {
        json = null
      }
    }
    const obj = json && typeof json === 'object' ? (json as Record<string, unknown>) : null
    if (!res.ok) {
      const errObj = obj?.error && typeof obj.error === 'object' ? (obj.error as Record<string, unknown>) : null
      const message =
        [errObj?.message, obj?.message, text.trim(), redactSecrets(res.statusText, [key])].find(nonEmpty) ?? EMBEDDING_FAILED
      const err = new EmbeddingHttpError(String(message), res.status, text, json)
      const transient = RETRY_STATUSES.has(res.status) || (res.status >= 500 && res.status <= 599)
      if (attempt < retries && transient) {
        await wait(BACKOFF_BASE_MS * 2 ** attempt, r.signal)
        continue
      }
      throw err
    }
    if (Array.isArray(obj?.data)) {
      const items = (obj.data as unknown[]).filter((item) => item && typeof item === 'object' && 'embedding' in (item as object))
      return { embeddings: placedByIndex(items as EmbeddingItem[], text, json), model }
    }
    if (Array.isArray(obj?.embeddings)) return { embeddings: obj.embeddings as unknown[], model }
    throw Object.assign(new Error(EMBEDDING_BAD_FORMAT), { responseBody: text, data: json })
  }
}
