// @vitest-environment node
// The pure parts of the hosted-service client: answer handling and error
// mapping, sign-in failure codes, PKCE values and the authorisation address,
// and the choice of a hosted model.
import { describe, expect, it } from 'vitest'
import { accountResult, mapServiceError, meansSignedOut, signInError } from '../../src/services/assistant/hostedAnswer'
import { chatMapText, hostedModelOptions, pickHostedModel, strategyOfPlan } from '../../src/services/assistant/hostedModels'
import { authorizationUrl, base64Url, codeChallenge, createCodeVerifier, createState } from '../../src/assistant/pkce'

const outcome = (status: number, body: string) => {
  try {
    return { result: accountResult(status, body) }
  } catch (err) {
    return { error: (err as Error).message }
  }
}

describe('account answers', () => {
  it.each([
    ['envelope 0 with data', 200, '{"code":0,"message":"ok","data":{"id":"u"}}', { result: { id: 'u' } }],
    ['no envelope: the whole body', 200, '{"id":"u"}', { result: { id: 'u' } }],
    ['empty success body', 200, '', { result: {} }],
    ['envelope ≠ 0 with message', 200, '{"code":7,"message":"device_already_registered"}', { error: 'device_already_registered' }],
    ['envelope ≠ 0, token expired', 200, '{"code":401,"message":"Access token expired"}', { error: 'zinth_not_logged_in' }],
    ['envelope ≠ 0 without message', 200, '{"code":3}', { error: 'zinth_request_failed' }],
    ['error.code before everything', 400, '{"code":"c2","message":"m2","error":{"code":"c1","message":"m1"}}', { error: 'c1' }],
    ['code before error.message', 400, '{"code":"c2","message":"m2","error":{"message":"m1"}}', { error: 'c2' }],
    ['error.message before message', 400, '{"code":400,"message":"m2","error":{"message":"m1"}}', { error: 'm1' }],
    ['message last of the members', 400, '{"code":400,"message":"m2"}', { error: 'm2' }],
    ['raw text when not JSON', 502, '  Bad gateway  ', { error: 'Bad gateway' }],
    ['empty 401', 401, '', { error: 'zinth_not_logged_in' }],
    ['401 whose JSON has no error member', 401, '{}', { error: 'zinth_not_logged_in' }],
    ['401 with another JSON body', 401, '{"detail":"nope"}', { error: 'zinth_not_logged_in' }],
    ['401 with a text body', 401, 'denied', { error: 'zinth_not_logged_in' }],
    ['empty 404', 404, '', { error: 'HTTP 404' }],
    ['empty 503', 503, '   ', { error: 'HTTP 503' }],
    ['401 with unauthorized text', 401, '{"error":{"code":"Unauthorized"}}', { error: 'zinth_not_logged_in' }],
    ['invalid credentials', 400, '{"message":"Invalid credentials"}', { error: 'zinth_login_failed' }],
    ['service codes pass unchanged', 400, '{"error":{"code":"verification_code_invalid"}}', { error: 'verification_code_invalid' }],
  ])('%s', (_name, status, body, expected) => {
    expect(outcome(status, body)).toEqual(expected)
  })

  it('fails with the parser error on a success body that is not JSON', () => {
    expect(() => accountResult(200, 'not json')).toThrow(SyntaxError)
  })

  it.each([
    ['no auth header', 'zinth_not_logged_in'],
    ['Please sign in first', 'zinth_not_logged_in'],
    ['TOKEN has EXPIRED', 'zinth_not_logged_in'],
    ['token invalid', 'token invalid'],
    ['invalid user credentials', 'zinth_login_failed'],
  ])('maps %j to %j', (text, expected) => {
    expect(mapServiceError(text)).toBe(expected)
  })

  it('tells which failures mean that the user is signed out', () => {
    expect(meansSignedOut(new Error('zinth_not_logged_in'))).toBe(true)
    expect(meansSignedOut(new Error('No Auth'))).toBe(true)
    expect(meansSignedOut(new Error('network_error'))).toBe(false)
  })
})

describe('sign-in failures', () => {
  it.each([
    ['Failed to fetch', 'network_error'],
    ['NetworkError when attempting to fetch resource.', 'network_error'],
    ['Load failed', 'network_error'],
    ['Could not connect: Connection refused', 'network_error'],
    ['fetch failed', 'network_error'],
    ['HTTP 404', 'zinth_server_unreachable'],
    ['http   500', 'server_error'],
    ['HTTP 503', 'server_error'],
    ['HTTP 400', 'HTTP 400'],
    ['verification_code_invalid', 'verification_code_invalid'],
  ])('%j becomes %j', (message, expected) => {
    expect((signInError(new Error(message)) as Error).message).toBe(expected)
  })
})

describe('PKCE and the authorisation address', () => {
  it('makes an 86-character verifier, a 43-character S256 challenge and a 22-character state', async () => {
    const verifier = createCodeVerifier()
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{86}$/)
    expect(createState()).toMatch(/^[A-Za-z0-9_-]{22}$/)
    const challenge = await codeChallenge(verifier)
    expect(challenge).toMatch(/^[A-Za-z0-9_-]{43}$/)
    const { createHash } = await import('node:crypto')
    expect(challenge).toBe(createHash('sha256').update(verifier).digest('base64url'))
  })

  it('uses the URL-safe alphabet without padding', () => {
    expect(base64Url(new Uint8Array([0xfb, 0xff, 0xfe]))).toBe('-__-')
    expect(base64Url(new Uint8Array([0xff]))).toBe('_w')
  })

  it('puts the six parameters in order', () => {
    const url = new URL(
      authorizationUrl({
        baseUrl: 'https://svc.test',
        clientId: 'tolvan.app',
        deviceId: 'dev-1',
        redirectUri: 'http://127.0.0.1:5123/callback',
        challenge: 'c'.repeat(43),
        state: 's'.repeat(22),
      }),
    )
    expect(url.origin + url.pathname).toBe('https://svc.test/api/app/auth/authorize')
    expect([...url.searchParams.entries()]).toEqual([
      ['client_id', 'tolvan.app'],
      ['device_id', 'dev-1'],
      ['redirect_uri', 'http://127.0.0.1:5123/callback'],
      ['code_challenge', 'c'.repeat(43)],
      ['code_challenge_method', 'S256'],
      ['state', 's'.repeat(22)],
    ])
  })
})

describe('hosted models', () => {
  const options = hostedModelOptions({ chat: { 'model-a': {}, 'model-b': { x: 1 } } })

  it('lists the chat map keys in order', () => {
    expect(options).toEqual([
      { label: 'model-a', value: 'model-a' },
      { label: 'model-b', value: 'model-b' },
    ])
    expect(hostedModelOptions(null)).toEqual([])
    expect(hostedModelOptions({ chat: [] })).toEqual([])
    expect(hostedModelOptions({})).toEqual([])
  })

  it.each([
    [' model-b ', options, 'model-b'],
    ['model-z', options, 'model-a'],
    ['', options, 'model-a'],
    [null, options, 'model-a'],
    [' anything ', [], 'anything'],
    ['', [], ''],
  ])('picks %j', (model, opts, expected) => {
    expect(pickHostedModel(model, opts)).toBe(expected)
  })

  it('finds the strategy in every plan shape', () => {
    const s = { chat: { m: {} } }
    expect(strategyOfPlan({ modelStrategy: s })).toBe(s)
    expect(strategyOfPlan({ model_strategy: s })).toBe(s)
    expect(strategyOfPlan({ plan: { modelStrategy: s } })).toBe(s)
    expect(strategyOfPlan({ plan: { model_strategy: s } })).toBe(s)
    expect(strategyOfPlan({ plan: {} })).toBeNull()
    expect(strategyOfPlan({})).toBeNull()
    expect(chatMapText(null)).toBe('{}')
    expect(chatMapText(s)).toBe('{"m":{}}')
  })
})
