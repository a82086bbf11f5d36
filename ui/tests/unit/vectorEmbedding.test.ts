// @vitest-environment node
// The embedding client against the loopback stand-in: base normalisation,
// retries and back-off on an injected clock, the answer checks with their
// exact texts, the hosted (signed) path, and no key in any message.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createSignedFetch, setSignatureSettingsForTests, type FetchLike } from '../../src/services/assistant/clientSignature'
import { isContentPolicyError, normaliseEmbeddingBase, requestEmbeddings } from '../../src/services/assistant/embeddingRequest'
import { redactSecrets } from '../../src/services/assistant/redactSecrets'
import { createVectorEmbeddingService, VectorEmbeddingError } from '../../src/services/assistant/vectorEmbedding'
import { answers, startHostedStandIn, vectorFor, type HostedStandIn } from '../support/hostedStandIn.mjs'

const SECRET = 'Thrwaway0Secret0For0Tests0002'
const KEY = 'sk-test-do-not-print-0001'
const EMBED_PATH = '/v1/embeddings'

let standIn: HostedStandIn
beforeAll(async () => {
  standIn = await startHostedStandIn({ dimension: 6, secret: SECRET, origin: 'zinth://app', apiKey: KEY })
})
afterAll(() => standIn.close())

function setup(over: { signedFetch?: FetchLike | null } = {}) {
  const waits: number[] = []
  const tracked: { name: string; payload: Record<string, unknown> }[] = []
  const getAiToken = vi.fn(async () => standIn.issueAiToken(['embedding']))
  const signedFetch =
    over.signedFetch === undefined
      ? createSignedFetch({ getFingerprint: () => 'device-9', overrides: { clientSecret: SECRET } })
      : over.signedFetch
  const service = createVectorEmbeddingService({
    fetch: (input, init) => fetch(input, init),
    signedFetch,
    getAiToken,
    track: (name, payload) => tracked.push({ name, payload }),
    wait: async (ms) => {
      waits.push(ms)
    },
  })
  return { service, waits, tracked, getAiToken }
}

const plain = (extra: Record<string, unknown> = {}) => ({ baseUrl: standIn.plainEmbeddingBase, model: 'm', apiKey: KEY, ...extra })

async function failure(p: Promise<unknown>): Promise<VectorEmbeddingError> {
  const err = await p.then(
    () => null,
    (e) => e,
  )
  expect(err).toBeInstanceOf(Error)
  return err as VectorEmbeddingError
}

beforeEach(() => {
  standIn.clearLog()
  standIn.clearScripts()
})

describe('base normalisation', () => {
  it.each([
    ['https://e.test/v1', 'https://e.test/v1'],
    ['  https://e.test/v1/  ', 'https://e.test/v1'],
    ['https://e.test/v1/embeddings', 'https://e.test/v1'],
    ['https://e.test/v1/embeddings/', 'https://e.test/v1'],
    ['https://e.test/v1/chat/completions/', 'https://e.test/v1'],
    ['https://e.test/v1/chat/completions/embeddings', 'https://e.test/v1/chat/completions'],
    ['', ''],
  ])('%j → %j', (input, expected) => {
    expect(normaliseEmbeddingBase(input)).toBe(expected)
  })

  it('posts every spelling of the base to the same URL', async () => {
    const { service } = setup()
    for (const suffix of ['', '/', '/embeddings', '/chat/completions/']) {
      await service.embedBatch({ inputs: ['one'], endpoint: plain({ baseUrl: standIn.plainEmbeddingBase + suffix }) })
    }
    expect(standIn.requests().map((r) => r.path)).toEqual(Array(4).fill(EMBED_PATH))
  })
})

describe('embedBatch', () => {
  it('embeds trimmed inputs cut to 300 characters, in order, with the configured model and the key as bearer', async () => {
    const { service, tracked } = setup()
    const long = '字'.repeat(400)
    const result = await service.embedBatch({ inputs: ['  alpha beta ', long], endpoint: plain({ model: ' user-model ' }) })
    expect(result).toEqual({
      vectors: [vectorFor('alpha beta', 6), vectorFor('字'.repeat(300), 6)],
      dim: 6,
      model: 'user-model',
    })
    const [req] = standIn.requests(EMBED_PATH)
    expect(req.body).toEqual({ model: 'user-model', input: ['alpha beta', '字'.repeat(300)], encoding_format: 'float' })
    expect(req.headers.authorization).toBe(`Bearer ${KEY}`)
    expect(req.signature.present, 'plain path is unsigned').toBe(false)
    expect(tracked).toEqual([
      { name: 'vector_embed_request', payload: { count: 2, model: 'user-model', attempt: 1, dimensions: null, max_chars: 300 } },
    ])
  })

  it.each([
    ['no model', undefined],
    ['a blank model', '  '],
  ])('asks for the default model when the endpoint names %s', async (_, model) => {
    const { service } = setup()
    const result = await service.embedBatch({ inputs: ['one'], endpoint: plain({ model }) })
    expect(result.model).toBe('baai/bge-m3')
    expect(standIn.requests(EMBED_PATH)[0].body.model).toBe('baai/bge-m3')
  })

  it.each([
    ['an input of spaces', { inputs: ['ok', '   '], endpoint: { baseUrl: 'http://127.0.0.1:9/v1', model: 'm' } }, '向量化输入为空'],
    ['no inputs', { inputs: [], endpoint: { baseUrl: 'http://127.0.0.1:9/v1', model: 'm' } }, '向量化输入为空'],
    ['a blank base', { inputs: ['ok'], endpoint: { baseUrl: ' / ', model: 'm' } }, '向量化接口未配置'],
  ])('refuses %s before any request, unwrapped', async (_, args, message) => {
    const { service, tracked } = setup()
    const err = await failure(service.embedBatch(args))
    expect(err.message).toBe(message)
    expect(standIn.requests()).toHaveLength(0)
    expect(tracked).toHaveLength(0)
  })

  it('retries a 503 five times with 300 ms doubling waits, then reports the status; a 400 at once', async () => {
    const quiet = (['log', 'info', 'warn', 'error', 'debug'] as const).map((m) => vi.spyOn(console, m))
    const { service, waits } = setup()
    standIn.script(EMBED_PATH, [{ ...answers.serverError(503), times: 6 }])
    const err = await failure(service.embedBatch({ inputs: ['x'], endpoint: plain() }))
    expect(err.name).toBe('VectorEmbeddingError')
    expect(err.message).toBe('向量化失败 (503): service unavailable')
    expect(err.status).toBe(503)
    expect(err.raw).toBe(JSON.stringify({ error: { message: 'service unavailable' } }))
    expect(waits).toEqual([300, 600, 1200, 2400, 4800])
    expect(standIn.requests(EMBED_PATH)).toHaveLength(6)
    for (const spy of quiet) expect(spy, 'nothing printed').not.toHaveBeenCalled()
    quiet.forEach((s) => s.mockRestore())

    const second = setup()
    standIn.clearLog()
    standIn.script(EMBED_PATH, [answers.status(400, { message: 'bad input' })])
    const bad = await failure(second.service.embedBatch({ inputs: ['x'], endpoint: plain() }))
    expect(bad.message).toBe('向量化失败 (400): bad input')
    expect(second.waits).toEqual([])
    expect(standIn.requests(EMBED_PATH)).toHaveLength(1)
  })

  it('recovers from a 429 after one wait, and does not retry a dropped connection', async () => {
    const { service, waits } = setup()
    standIn.script(EMBED_PATH, [answers.rateLimited(), 'pass'])
    const ok = await service.embedBatch({ inputs: ['x'], endpoint: plain() })
    expect(ok.vectors).toEqual([vectorFor('x', 6)])
    expect(waits).toEqual([300])

    standIn.clearLog()
    standIn.script(EMBED_PATH, [answers.drop()])
    const err = await failure(service.embedBatch({ inputs: ['x'], endpoint: plain() }))
    expect(err.message).toMatch(/^向量化失败: /)
    expect(err.status).toBeUndefined()
    expect(standIn.requests(EMBED_PATH)).toHaveLength(1)
  })

  const oneVector = (n: number) => Array.from({ length: n }, () => 0.1)
  it.each([
    ['a body that is not JSON', answers.malformed('not-json'), ['a'], '向量化失败: 向量化返回格式不正确'],
    ['no data list', answers.malformed('no-data'), ['a'], '向量化失败: 向量化返回格式不正确'],
    ['an empty data list', answers.status(200, { data: [] }), ['a'], '向量化失败: 向量化返回为空'],
    [
      'two items for two inputs, one without embedding',
      answers.status(200, { data: [{ embedding: [1, 0] }, { index: 1 }] }),
      ['a', 'b'],
      '向量化失败: 向量化返回数量不一致',
    ],
    ['an item that is not a list', answers.malformed('not-list'), ['a'], '向量化失败: 向量化返回格式不正确'],
    ['an empty first vector', answers.malformed('empty-vector'), ['a'], '向量化失败: 向量化返回为空'],
    ['the embeddings form', answers.status(200, { embeddings: [[0.6, 0.8]] }), ['a'], null],
  ])('checks the answer: %s', async (_, scripted, inputs, message) => {
    const { service } = setup()
    standIn.script(EMBED_PATH, [scripted])
    const run = service.embedBatch({ inputs, endpoint: plain() })
    if (message === null) return expect((await run).vectors).toEqual([[0.6, 0.8]])
    const err = await failure(run)
    expect(err.message).toBe(message)
    expect(err.status).toBeUndefined()
  })

  it('sends an expected dimension and rejects a vector of another length', async () => {
    const { service, tracked } = setup()
    standIn.script(EMBED_PATH, [answers.status(200, { data: [{ embedding: oneVector(768) }] })])
    const err = await failure(service.embedBatch({ inputs: ['a'], endpoint: plain({ dimension: 1024 }) }))
    expect(err.message).toBe('向量化失败: 向量维度不匹配：期望 1024，实际 768')
    expect(standIn.requests(EMBED_PATH)[0].body.dimensions).toBe(1024)
    expect(tracked[0].payload.dimensions).toBe(1024)
  })

  it('reports a content refusal so that callers can tell it from a failure', async () => {
    const { service } = setup()
    standIn.script(EMBED_PATH, [answers.contentPolicy()])
    const err = await failure(service.embedBatch({ inputs: ['a'], endpoint: plain() }))
    expect(err.status).toBe(400)
    expect(isContentPolicyError(err)).toBe(true)
    expect(isContentPolicyError(new Error('向量化失败 (503): service unavailable'))).toBe(false)
    expect(isContentPolicyError('Blocked by SAFETY filter')).toBe(true)
  })

  it('never puts the key into an error', async () => {
    const { service } = setup()
    const err = await failure(service.embedBatch({ inputs: ['a'], endpoint: plain({ apiKey: 'sk-wrong-key-0002' }) }))
    expect(err.status).toBe(401)
    expect(`${err.message} ${JSON.stringify(err.raw)}`).not.toMatch(/sk-wrong-key|sk-test/)
  })
})

describe('secrets echoed by an endpoint', () => {
  afterEach(() => setSignatureSettingsForTests(null))

  it('are cut out of the message and the answer kept with the error', async () => {
    const BUILD_SECRET = 'build-signing-secret-0004'
    const TOKEN = 'ai-token-echoed-0005'
    setSignatureSettingsForTests({ clientSecret: BUILD_SECRET })
    const echo = (status: number) =>
      answers.status(status, { error: { message: `Incorrect API key provided: Bearer ${KEY}; token ${TOKEN}; secret ${BUILD_SECRET} ${encodeURIComponent(BUILD_SECRET)}` } })
    const cases: [string, Record<string, unknown>, string, string[]][] = [
      ['a key of the user', plain(), EMBED_PATH, [KEY, BUILD_SECRET]],
      ['keys in headers of the user', { baseUrl: standIn.plainEmbeddingBase, headers: { 'X-Api-Key': KEY, Authorization: `Bearer ${TOKEN}` } }, EMBED_PATH, [KEY, TOKEN, BUILD_SECRET]],
      ['the hosted token', { baseUrl: standIn.hostedEmbeddingBase }, '/api/v1/ai/embeddings', [TOKEN, BUILD_SECRET]],
    ]
    for (const [name, endpoint, path, sent] of cases) {
      const { service, getAiToken } = setup()
      getAiToken.mockResolvedValueOnce(TOKEN)
      standIn.script(path, [echo(401)])
      const err = await failure(service.embedBatch({ inputs: ['a'], endpoint: endpoint as never }))
      expect(err.status, name).toBe(401)
      const seen = `${err.message} ${JSON.stringify(err.raw)}`
      expect(seen, name).toMatch(/^向量化失败 \(401\): Incorrect API key provided: .*\[redacted\]/)
      for (const secret of sent) expect(seen, name).not.toContain(secret)
    }
  })

  it('leave short values and other words alone', () => {
    expect(redactSecrets('key abc in a text', ['abc', '', null, 'text '])).toBe('key abc in a text')
    expect(redactSecrets('x sk-1234567 y sk-12345678', ['sk-1234567', 'sk-12345678'])).toBe('x [redacted] y [redacted]')
  })
})

describe('signed and hosted paths', () => {
  it('sends a hosted endpoint (no key) signed with an embedding AI token, even without requireClientSignature', async () => {
    const { service, getAiToken } = setup()
    const result = await service.embedBatch({
      inputs: ['gamma'],
      endpoint: { baseUrl: `${standIn.hostedEmbeddingBase}/`, model: 'baai/bge-m3', requireClientSignature: false },
    })
    expect(result.vectors).toEqual([vectorFor('gamma', 6)])
    expect(getAiToken).toHaveBeenCalledWith(standIn.baseUrl, ['embedding'])
    const [req] = standIn.requests('/api/v1/ai/embeddings')
    expect(req.signature).toMatchObject({ present: true, valid: true, fingerprint: 'device-9' })
    expect(req.headers.authorization).toMatch(/^Bearer ai-/)
  })

  it('signs a user endpoint that asks for it, and fails without a signing path', async () => {
    const { service } = setup()
    await service.embedBatch({ inputs: ['a'], endpoint: plain({ requireClientSignature: true }) })
    const [req] = standIn.requests(EMBED_PATH)
    expect(req.headers.authorization).toBe(`Bearer ${KEY}`)
    expect(req.signature.present).toBe(true)

    const unsigned = setup({ signedFetch: null })
    const err = await failure(unsigned.service.embedBatch({ inputs: ['a'], endpoint: plain({ requireClientSignature: true }) }))
    expect(err.message).toBe('向量化失败: vector_client_unavailable')
  })

  it('lets a failing AI token request end the batch unwrapped', async () => {
    const { service, getAiToken } = setup()
    getAiToken.mockRejectedValueOnce(new Error('zinth_not_logged_in'))
    const err = await failure(service.embedBatch({ inputs: ['a'], endpoint: { baseUrl: standIn.hostedEmbeddingBase, model: 'x' } }))
    expect(err.message).toBe('zinth_not_logged_in')
    expect(standIn.requests()).toHaveLength(0)
  })
})

describe('requestEmbeddings', () => {
  afterEach(() => vi.useRealTimers())

  it('takes the key from a given bearer header and keeps that header as it is', async () => {
    const out = await requestEmbeddings({
      endpoint: { baseUrl: standIn.plainEmbeddingBase, headers: { authorization: `bearer   ${KEY}` } },
      model: 'm',
      values: ['a'],
      fetch: (i, init) => fetch(i, init),
    })
    expect(out.embeddings).toHaveLength(1)
    expect(standIn.requests(EMBED_PATH)[0].headers.authorization).toBe(`bearer   ${KEY}`)
  })

  it('refuses an empty model, and an abort ends a back-off wait', async () => {
    const f = vi.fn(async () => new Response('busy', { status: 503 }))
    await expect(requestEmbeddings({ endpoint: { baseUrl: 'http://x.test' }, model: ' ', values: ['a'], fetch: f })).rejects.toThrow(
      '未配置 Embedding 模型',
    )
    vi.useFakeTimers()
    const controller = new AbortController()
    const run = requestEmbeddings({
      endpoint: { baseUrl: 'http://x.test' },
      model: 'm',
      values: ['a'],
      maxRetries: 5,
      signal: controller.signal,
      fetch: f,
    })
    const settled = run.catch((e: Error) => e)
    await vi.advanceTimersByTimeAsync(100)
    controller.abort()
    const err = (await settled) as Error
    expect(err.message).toBe('Aborted')
    expect(f).toHaveBeenCalledTimes(1)
  })
})
