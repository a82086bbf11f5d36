// @vitest-environment node
// Client request signing: fixed signatures computed independently (openssl)
// from the signing rule, the error codes, and the signing fetch verified by the
// loopback stand-in with the same throwaway secret.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import {
  createSignedFetch,
  setSignatureSettingsForTests,
  signatureHeaders,
  signRequestInit,
} from '../../src/services/assistant/clientSignature'
import { startHostedStandIn, type HostedStandIn } from '../support/hostedStandIn.mjs'

// A throwaway 29-character value, used only by these tests.
const SECRET = 'Thrwaway0Secret0For0Tests0001'
const TS = 1700000000
const base = { fingerprint: 'fp-123', timestamp: TS + 0.9, origin: 'zinth://app', clientSecret: SECRET }

afterEach(() => setSignatureSettingsForTests(null))

describe('signature headers', () => {
  it.each([
    [
      'upper-cases the method and drops the fragment, keeping the query',
      { url: 'https://svc.example.test/api/v1/ai/embeddings?x=1#frag', method: 'post' },
      null,
      'ibuRs3P3n5qEEQS8fi8TAQpCWHkUdnF8eqLCaoQE6hg=',
    ],
    [
      'signs for the signature URL scheme, host and port',
      { url: 'http://127.0.0.1:9/api/v1/ai/embeddings?x=1', method: 'POST' },
      'https://sign.example.test:8443/ignored/path',
      '0kXqUySGyG4akS6ikrgMZXlgBBRguGdyeHTdL6VHeUA=',
    ],
    [
      'defaults to GET and signs a bare origin with its trailing slash',
      { url: 'https://svc.example.test' },
      null,
      'EbZ/husjXriEgP0VdQ59M/d8GB2aFLZvaY8my3OZEIU=',
    ],
  ])('%s', async (_, req, signatureUrl, expected) => {
    setSignatureSettingsForTests({ signatureUrl: signatureUrl ?? '' })
    const headers = await signatureHeaders({ ...base, ...req })
    expect(headers).toEqual({
      'X-Client-Id': 'desktop:web:v1',
      'X-Client-Fingerprint': 'fp-123',
      'X-Client-Timestamp': String(TS),
      'X-Client-Signature': expected,
    })
  })

  it('takes the secret and client id from the build settings when not given', async () => {
    setSignatureSettingsForTests({ clientSecret: ` ${SECRET} `, clientId: 'build:id' })
    const { clientSecret: _, ...withoutSecret } = base
    const headers = await signatureHeaders({ ...withoutSecret, url: 'https://svc.example.test' })
    expect(headers['X-Client-Signature']).toBe('EbZ/husjXriEgP0VdQ59M/d8GB2aFLZvaY8my3OZEIU=')
    expect(headers['X-Client-Id']).toBe('build:id')
  })

  it.each([
    ['a blank fingerprint', { fingerprint: '  ' }, 'client_signature_fingerprint_missing'],
    ['no secret anywhere (the default build)', { clientSecret: '' }, 'client_signature_secret_missing'],
    ['a relative URL', { url: '/api/x' }, 'invalid_url_for_signature: /api/x'],
  ])('refuses %s before anything is sent', async (_, change, message) => {
    setSignatureSettingsForTests({})
    await expect(signatureHeaders({ ...base, url: 'https://svc.example.test', ...change })).rejects.toThrow(message)
  })

  it('ignores a signature URL that does not parse, after one warning naming the setting only', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    setSignatureSettingsForTests({ signatureUrl: 'not a url', clientSecret: SECRET })
    const headers = await signatureHeaders({ ...base, url: 'https://svc.example.test/' })
    await signatureHeaders({ ...base, url: 'https://svc.example.test/' })
    expect(headers['X-Client-Signature']).toBe('EbZ/husjXriEgP0VdQ59M/d8GB2aFLZvaY8my3OZEIU=')
    expect(warn).toHaveBeenCalledTimes(1)
    expect(String(warn.mock.calls[0][0])).toMatch(/^\[client-signature\].*APP_CLIENT_SIGNATURE_URL/)
    expect(JSON.stringify(warn.mock.calls)).not.toContain(SECRET)
    warn.mockRestore()
  })

  it('sets the signature headers over caller headers of the same names and keeps the others', async () => {
    const init = await signRequestInit(
      'https://svc.example.test/',
      { method: 'GET', headers: { 'x-client-signature': 'forged', Accept: 'text/plain' } },
      'fp-123',
      { timestamp: TS, origin: 'zinth://app', clientSecret: SECRET },
    )
    const h = new Headers(init.headers)
    expect(h.get('X-Client-Signature')).toBe('EbZ/husjXriEgP0VdQ59M/d8GB2aFLZvaY8my3OZEIU=')
    expect(h.get('Accept')).toBe('text/plain')
  })
})

describe('signed fetch against the stand-in', () => {
  let standIn: HostedStandIn
  beforeAll(async () => {
    standIn = await startHostedStandIn({ secret: SECRET, origin: 'zinth://app' })
  })
  afterAll(() => standIn.close())

  it('sends the request with its body and a signature the service accepts; a signature URL is signed but not sent to', async () => {
    const signed = createSignedFetch({
      getFingerprint: async () => 'device-1',
      overrides: { clientSecret: SECRET, origin: 'zinth://app' },
    })
    const res = await signed(`${standIn.plainEmbeddingBase}/embeddings?trace=1#part`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ input: ['alpha beta'] }),
    })
    expect(res.status).toBe(200)
    const [logged] = standIn.requests('/v1/embeddings')
    expect(logged.body).toEqual({ input: ['alpha beta'] })
    expect(logged.query).toBe('?trace=1')
    expect(logged.signature).toMatchObject({ present: true, valid: true, fingerprint: 'device-1', clientId: 'desktop:web:v1' })

    standIn.clearLog()
    setSignatureSettingsForTests({ signatureUrl: 'https://sign.example.test' })
    await signed(`${standIn.plainEmbeddingBase}/embeddings`, { method: 'POST', body: '{"input":["x"]}' })
    const [second] = standIn.requests('/v1/embeddings')
    expect(second, 'still sent to its own URL').toBeDefined()
    expect(second.signature.valid, 'signed for the other host').toBe(false)
  })

  it('fails with the fingerprint error when the device id is blank, sending nothing', async () => {
    standIn.clearLog()
    const signed = createSignedFetch({ getFingerprint: () => '', overrides: { clientSecret: SECRET } })
    await expect(signed(`${standIn.baseUrl}/v1/embeddings`, { method: 'POST' })).rejects.toThrow(
      'client_signature_fingerprint_missing',
    )
    expect(standIn.requests()).toHaveLength(0)
  })
})
