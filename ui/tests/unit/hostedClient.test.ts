// @vitest-environment node
// The hosted-service client against the loopback stand-in: the PKCE code
// exchange, token expiry on an injected clock, one refresh and one AI-token
// request for concurrent callers, AI-token scope replacement, signed
// requests, sign-out without the service, and the streaming chat client.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { setSignatureSettingsForTests } from '../../src/services/assistant/clientSignature'
import { signInError } from '../../src/services/assistant/hostedAnswer'
import { createHostedClient, type HostedRecords } from '../../src/services/assistant/hostedClient'
import { codeChallenge, createCodeVerifier } from '../../src/assistant/pkce'
import { assistantMessages, createZinthChat, type AssistantEvent } from '../../src/services/assistant/zinthChat'
import { answers, startHostedStandIn, type HostedStandIn } from '../support/hostedStandIn.mjs'

const SECRET = 'Thrwaway0Secret0For0Tests0003'

function memoryRecords() {
  const data = new Map<string, unknown>()
  const rec = (key: string) => ({
    get: async () => (data.has(key) ? structuredClone(data.get(key)) : null),
    set: async (v: unknown) => void data.set(key, structuredClone(v)),
    clear: async () => void data.delete(key),
  })
  const s = rec('session')
  const t = rec('tokens')
  const a = rec('ai')
  const d = rec('device')
  const b = rec('base')
  const records: HostedRecords = {
    getSession: s.get,
    setSession: s.set,
    clearSession: s.clear,
    getAuthTokens: t.get,
    setAuthTokens: t.set,
    clearAuthTokens: t.clear,
    getAiToken: a.get,
    setAiToken: a.set,
    clearAiToken: a.clear,
    getServiceBaseUrl: async () => ((await b.get()) as string | null) ?? null,
    setServiceBaseUrl: b.set,
    getDeviceFingerprint: d.get,
    setDeviceFingerprint: d.set,
  }
  return { records, data }
}

let standIn: HostedStandIn
beforeAll(async () => {
  setSignatureSettingsForTests({ clientSecret: SECRET })
  standIn = await startHostedStandIn({ secret: SECRET, origin: 'zinth://app', requireSignature: true })
})
afterAll(async () => {
  setSignatureSettingsForTests(null)
  await standIn.close()
})

let clock = 1_800_000_000_000
beforeEach(() => {
  standIn.clearLog()
  standIn.clearScripts()
  standIn.resetCounts()
  standIn.setTokenTtl(3600)
})
afterEach(() => {
  clock = 1_800_000_000_000
})

function setup() {
  const mem = memoryRecords()
  const client = createHostedClient({ records: mem.records, now: () => clock, randomUUID: () => 'device-test-1' })
  return { client, ...mem }
}

/** Signs in as the authorisation page would: a code bound to the verifier's challenge, exchanged. */
async function signIn(client: ReturnType<typeof setup>['client']) {
  const verifier = createCodeVerifier()
  const code = standIn.issueCode(await codeChallenge(verifier))
  return client.exchangeAuthCode(standIn.baseUrl, code, verifier, await client.ensureDeviceId())
}

describe('sign-in', () => {
  it('exchanges a code with its verifier and keeps tokens and session', async () => {
    const { client, data } = setup()
    clock = 1_000_000
    standIn.queueExpiresIn('token', [-5])
    const session = await signIn(client)
    expect(session).toEqual({ userId: standIn.user.id, userEmail: standIn.user.email })
    const tokens = data.get('tokens') as Record<string, unknown>
    expect(tokens).toMatchObject({ tokenType: 'Bearer', expiresAt: 1_000_000 })
    const [req] = standIn.requests('/api/app/auth/token')
    expect(Object.keys(req.body)).toEqual(['code', 'code_verifier', 'deviceId', 'clientId'])
    expect(req.body.clientId).toBe('tolvan.app')
    expect(req.signature).toMatchObject({ valid: true, fingerprint: 'device-test-1' })
    expect(req.headers['content-type']).toBe('application/json')
  })

  it('is refused when the verifier does not match the challenge', async () => {
    const { client, data } = setup()
    const code = standIn.issueCode(await codeChallenge(createCodeVerifier()))
    await expect(client.exchangeAuthCode(standIn.baseUrl, code, createCodeVerifier(), 'device-test-1')).rejects.toThrow(
      'pkce_verification_failed',
    )
    expect(data.has('tokens')).toBe(false)
  })

  it('refuses a blank code and a missing base before any request', async () => {
    const { client } = setup()
    await expect(client.exchangeAuthCode(standIn.baseUrl, '  ', 'v', 'd')).rejects.toThrow('missing_verification_code')
    await expect(client.exchangeAuthCode(' / ', 'c', 'v', 'd')).rejects.toThrow('zinth_base_url_missing')
    expect(standIn.requests()).toHaveLength(0)
  })

  it('never repeats the code, verifier or a token in an error text', async () => {
    const { client } = setup()
    const echo = 'code-echo-0001 verifier-echo-0001'
    standIn.script('/api/app/auth/token', [answers.status(400, { error: { message: `refused ${echo}` } })])
    await expect(client.exchangeAuthCode(standIn.baseUrl, 'code-echo-0001', 'verifier-echo-0001', 'd')).rejects.toThrow(
      'refused [redacted] [redacted]',
    )
    await signIn(client)
    const access = (await client.getAuthTokens())!.accessToken
    standIn.script('/api/app/user/me', [answers.status(403, { message: `forbidden for Bearer ${access}` })])
    await expect(client.getUserInfo(standIn.baseUrl)).rejects.toThrow('forbidden for Bearer [redacted]')
  })

  it.each([
    ['404 without text', answers.status(404, ''), 'zinth_server_unreachable'],
    ['502 without text', answers.status(502, ''), 'server_error'],
    ['a dropped connection', answers.drop(), 'network_error'],
  ])('reports %s during the exchange', async (_name, step, expected) => {
    const { client } = setup()
    standIn.script('/api/app/auth/token', [step])
    const err = await client.exchangeAuthCode(standIn.baseUrl, 'code-x', 'v', 'd').catch((e) => e)
    expect((signInError(err) as Error).message).toBe(expected)
  })
})

describe('token lifetimes', () => {
  it.each([
    [59, 1],
    [61, 0],
  ])('an access token expiring in %i s makes %i refresh', async (seconds, refreshes) => {
    const { client } = setup()
    standIn.queueExpiresIn('token', [seconds])
    await signIn(client)
    const first = (await client.getAuthTokens())!.accessToken
    const used = await client.ensureAccessToken(standIn.baseUrl)
    expect(standIn.counts.refresh).toBe(refreshes)
    expect(used === first).toBe(refreshes === 0)
  })

  it('shares one refresh among concurrent callers, and drops the AI token', async () => {
    const { client, data } = setup()
    standIn.queueExpiresIn('token', [30])
    await signIn(client)
    data.set('ai', { accessToken: 'old-ai', expiresAt: clock + 3_600_000, scope: ['chat'] })
    const tokens = await Promise.all([1, 2, 3].map(() => client.ensureAccessToken(standIn.baseUrl)))
    expect(standIn.counts.refresh).toBe(1)
    expect(new Set(tokens).size).toBe(1)
    expect(data.has('ai')).toBe(false)
    // The renewed pair serves the next caller without another request.
    await client.ensureAccessToken(standIn.baseUrl)
    expect(standIn.counts.refresh).toBe(1)
  })

  it('fails with the service refusal when the refresh is refused, and without tokens', async () => {
    const { client } = setup()
    await expect(client.ensureAccessToken(standIn.baseUrl)).rejects.toThrow('zinth_not_logged_in')
    standIn.queueExpiresIn('token', [0])
    await signIn(client)
    standIn.revokeTokens()
    await expect(client.ensureAccessToken(standIn.baseUrl)).rejects.toThrow('zinth_not_logged_in')
  })

  it('keeps one AI token, replaced when another scope is asked for', async () => {
    const { client, data } = setup()
    await signIn(client)
    const chat = await Promise.all([client.ensureAiToken(standIn.baseUrl), client.ensureAiToken({ baseUrl: standIn.baseUrl, scope: ['chat'] })])
    expect(chat[0]).toBe(chat[1])
    expect(standIn.counts.aiToken).toBe(1)
    expect(await client.ensureAiToken(standIn.baseUrl, ['chat'])).toBe(chat[0])
    const embedding = await client.ensureAiToken(standIn.baseUrl, ['embedding'])
    expect(embedding).not.toBe(chat[0])
    expect((data.get('ai') as { scope: string[] }).scope).toEqual(['embedding'])
    const again = await client.ensureAiToken(standIn.baseUrl, ['chat'])
    expect(again).not.toBe(chat[0])
    expect(standIn.counts.aiToken).toBe(3)
    const [req] = standIn.requests('/api/app/ai/token')
    expect(req.body).toEqual({ scope: ['chat'], deviceId: 'device-test-1', clientId: 'tolvan.app' })
    expect(req.headers.authorization).toMatch(/^Bearer acc-/)
  })

  it('renews an AI token with 59 s left and keeps one with 61 s', async () => {
    const { client } = setup()
    await signIn(client)
    standIn.queueExpiresIn('ai', [61, 59])
    const a = await client.ensureAiToken(standIn.baseUrl)
    expect(await client.ensureAiToken(standIn.baseUrl)).toBe(a)
    clock += 2000
    const b = await client.ensureAiToken(standIn.baseUrl)
    expect(b).not.toBe(a)
    expect(await client.ensureAiToken(standIn.baseUrl)).not.toBe(b)
    expect(standIn.counts.aiToken).toBe(3)
  })
})

describe('profile, models and sign-out', () => {
  it('reads the user and every plan shape', async () => {
    const { client, data } = setup()
    await signIn(client)
    data.set('session', { userId: 'kept', userEmail: 'old@example.test' })
    expect(await client.getUserInfo(standIn.baseUrl)).toEqual(standIn.user)
    expect(data.get('session')).toEqual({ userId: standIn.user.id, userEmail: standIn.user.email })
    const strategy = { chat: { 'm-1': {}, 'm-2': {} } }
    for (const shape of ['modelStrategy', 'model_strategy', 'plan'] as const) {
      standIn.setModelStrategy(strategy, shape)
      expect(await client.getModelStrategy(standIn.baseUrl)).toEqual(strategy)
    }
    standIn.setModelStrategy(strategy, 'none')
    expect(await client.getModelStrategy(standIn.baseUrl)).toBeNull()
  })

  it('signs out with the access token, and clears everything even when the service is gone', async () => {
    const { client, data } = setup()
    await signIn(client)
    await client.ensureAiToken(standIn.baseUrl)
    await client.signOut(standIn.baseUrl)
    expect(standIn.requests('/api/app/auth/logout')[0].headers.authorization).toMatch(/^Bearer acc-/)
    await client.signOut('http://127.0.0.1:9')
    await client.logout()
    expect([...data.keys()]).toEqual(['device'])
  })

  it('stores nothing from answers that arrive after a sign-out', async () => {
    // Every request after sign-in is held until released, so its answer comes after the sign-out.
    const held: Array<() => void> = []
    let hold = false
    const mem = memoryRecords()
    const client = createHostedClient({
      records: mem.records,
      now: () => clock,
      randomUUID: () => 'device-test-1',
      fetch: async (input, init) => {
        const answer = await fetch(input, init)
        if (hold) await new Promise<void>((release) => held.push(release))
        return answer
      },
    })
    // A profile and an AI token asked for, then a refresh of an expired pair.
    const cases: Array<[number, () => Array<Promise<unknown>>]> = [
      [2, () => [client.getUserInfo(standIn.baseUrl), client.ensureAiToken(standIn.baseUrl)]],
      [
        1,
        () => {
          clock += 7200_000
          return [client.ensureAccessToken(standIn.baseUrl)]
        },
      ],
    ]
    for (const [requests, start] of cases) {
      hold = false
      await signIn(client)
      hold = true
      const calls = start()
      await expect.poll(() => held.length).toBe(requests)
      await client.logout()
      held.splice(0).forEach((release) => release())
      for (const call of calls) await expect(call).rejects.toThrow('zinth_not_logged_in')
      expect([...mem.data.keys()]).toEqual(['device'])
    }
  })
})

describe('streaming chat', () => {
  it('streams deltas and ends with the final answer; a refused token is an error event', async () => {
    const { client } = setup()
    await signIn(client)
    const chat = createZinthChat({ ensureDeviceId: () => client.ensureDeviceId(), buildMessages: (_k, r) => (r as { messages: [] }).messages })
    const events: AssistantEvent[] = []
    const token = await client.ensureAiToken(standIn.baseUrl)
    const run = chat.runReaderAssistant(
      { messages: [{ role: 'system', content: '' }, { role: 'user', content: [{ type: 'text', text: 'hello there' }] }] },
      's1',
      (e) => events.push(e),
      { baseUrl: `${standIn.baseUrl}/`, aiToken: token, model: ' stand-in-chat ' },
    )
    await run.done
    const deltas = events.filter((e) => e.type === 'assistant.delta')
    expect(deltas.length).toBeGreaterThan(1)
    expect(events.at(-1)).toMatchObject({ type: 'assistant.final', answerMarkdown: 'stand-in answer: hello there', citations: [] })
    const [req] = standIn.requests('/api/v1/ai/chat/completions')
    expect(req.body).toEqual({ model: 'stand-in-chat', messages: [{ role: 'user', content: 'hello there' }], stream: true })
    expect(req.signature.valid).toBe(true)

    const refused: AssistantEvent[] = []
    await chat.runThoughtAssistant({ messages: [{ role: 'user', content: 'x' }] }, 's1', (e) => refused.push(e), {
      baseUrl: standIn.baseUrl,
      aiToken: 'not-a-token',
    }).done
    expect(refused).toEqual([{ type: 'assistant.error', message: 'zinth_not_logged_in' }])
  })

  it('puts the reader system prompt before the question', () => {
    const request = { question: 'Why the lantern?', scope: { bookId: 'b1' }, locale: 'en-US', history: [{ role: 'user', content: 'earlier' }] }
    const messages = assistantMessages('reader', request)
    expect(messages.map((m) => m.role)).toEqual(['system', 'user', 'user'])
    expect(String(messages[0].content)).toContain('UiLocale: en-US')
    expect(String(messages[2].content)).toContain('Question: Why the lantern?')
  })

  it('ends a cancelled run without an event', async () => {
    const { client } = setup()
    const chat = createZinthChat({ ensureDeviceId: () => client.ensureDeviceId(), buildMessages: () => [{ role: 'user', content: 'x' }] })
    const events: AssistantEvent[] = []
    const run = chat.runReaderAssistant({}, 's', (e) => events.push(e), { baseUrl: standIn.baseUrl, aiToken: standIn.issueAiToken() })
    run.cancel()
    await run.done
    expect(events).toEqual([])
    const none = createZinthChat({ buildMessages: () => [] })
    const failed: AssistantEvent[] = []
    await none.runReaderAssistant({}, 's', (e) => failed.push(e), { baseUrl: standIn.baseUrl, aiToken: 't' }).done
    expect(failed).toEqual([{ type: 'assistant.error', message: 'client_fingerprint_unavailable' }])
  })
})

describe('a build without a signing secret', () => {
  let open: HostedStandIn
  beforeAll(async () => {
    open = await startHostedStandIn({})
  })
  afterAll(async () => {
    setSignatureSettingsForTests({ clientSecret: SECRET })
    await open.close()
  })
  beforeEach(() => setSignatureSettingsForTests({ clientSecret: '' }))

  it('sends the requests unsigned and signs in where the service takes them', async () => {
    const { client } = setup()
    const verifier = createCodeVerifier()
    const code = open.issueCode(await codeChallenge(verifier))
    const session = await client.exchangeAuthCode(open.baseUrl, code, verifier, await client.ensureDeviceId())
    expect(session.userEmail).toBe(open.user.email)
    await client.getUserInfo(open.baseUrl)
    for (const r of [...open.requests('/api/app/auth/token'), ...open.requests('/api/app/user/me')]) {
      expect(Object.keys(r.headers).filter((h) => h.startsWith('x-client-'))).toEqual([])
    }
  })

  it('says the service refused an unsigned build, as one code with a sentence of its own', async () => {
    const { client } = setup()
    const verifier = createCodeVerifier()
    const code = standIn.issueCode(await codeChallenge(verifier))
    await expect(client.exchangeAuthCode(standIn.baseUrl, code, verifier, 'device-test-1')).rejects.toThrow(
      /^zinth_client_unsigned_refused$/,
    )
    expect(standIn.requests('/api/app/auth/token')).toHaveLength(1)
  })

  it('takes a 401 on a signed-in request as a refused token, whatever its body', async () => {
    const { client } = setup()
    const verifier = createCodeVerifier()
    await client.exchangeAuthCode(open.baseUrl, open.issueCode(await codeChallenge(verifier)), verifier, 'device-test-1')
    for (const body of [{}, { detail: 'gone' }, { error: { message: 'token revoked' } }]) {
      open.script('/api/app/user/me', [answers.status(401, body)])
      await expect(client.getUserInfo(open.baseUrl), JSON.stringify(body)).rejects.toThrow(/^zinth_not_logged_in$/)
    }
  })
})
