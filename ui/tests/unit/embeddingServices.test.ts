// The embedding client as the service layer wires it: the platform fetch for
// a plain endpoint, the usage event in the analytics list, and the device id
// that signed requests carry as their fingerprint.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createServiceLayer } from '../../src/services'
import { createLocalStores } from '../../src/services/localStores'
import { installFakeHost, removeFakeHost } from './fakeHost'

describe('service layer embedding', () => {
  let host: ReturnType<typeof installFakeHost>
  beforeEach(() => {
    localStorage.clear()
    host = installFakeHost()
  })
  afterEach(() => {
    removeFakeHost()
    vi.unstubAllGlobals()
  })

  it('embeds through the platform fetch and records the request in the analytics list', async () => {
    const fetchMock = vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) =>
      new Response(JSON.stringify({ data: [{ embedding: [0.6, 0.8] }] }), { status: 200 }),
    )
    vi.stubGlobal('fetch', fetchMock)
    const services = createServiceLayer(createLocalStores())
    const out = await services.vectorEmbedding.embedBatch({
      inputs: ['hello'],
      endpoint: { baseUrl: 'http://127.0.0.1:9/v1/embeddings', model: 'm', apiKey: 'sk-x' },
    })
    expect(out).toEqual({ vectors: [[0.6, 0.8]], dim: 2, model: 'm' })
    expect(fetchMock.mock.calls[0][0]).toBe('http://127.0.0.1:9/v1/embeddings')
    await vi.waitFor(() =>
      expect(host.kv.get('tolvan.analytics.events')).toEqual([
        expect.objectContaining({ name: 'vector_embed_request', payload: { count: 1, model: 'm', attempt: 1, dimensions: null, max_chars: 300 } }),
      ]),
    )
    expect(JSON.stringify(host.kv.get('tolvan.analytics.events'))).not.toContain('sk-x')
  })

  it('creates one device id for concurrent callers and keeps it in the secret store', async () => {
    const first = createServiceLayer(createLocalStores())
    const [a, b] = await Promise.all([first.zinth.ensureDeviceId(), first.zinth.ensureDeviceId()])
    expect(a).toBe(b)
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(host.kv.get('secret.zinth.device_fingerprint')).toBe(a)
    expect(await createServiceLayer(createLocalStores()).zinth.ensureDeviceId()).toBe(a)
  })

  it('sends a request that asks for a signature unsigned in a build without a client secret', async () => {
    const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) => new Response(JSON.stringify({ data: [{ embedding: [1, 0] }] })))
    vi.stubGlobal('fetch', fetchMock)
    const services = createServiceLayer(createLocalStores())
    const out = await services.vectorEmbedding.embedBatch({
      inputs: ['hello'],
      endpoint: { baseUrl: 'http://127.0.0.1:9/v1', model: 'm', requireClientSignature: true },
    })
    expect(out.vectors).toHaveLength(1)
    expect(fetchMock).toHaveBeenCalledTimes(1)
    const headers = new Headers(fetchMock.mock.calls[0][1]?.headers)
    expect([...headers.keys()].filter((h) => h.startsWith('x-client-'))).toEqual([])
  })
})
