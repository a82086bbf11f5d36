import { describe, expect, it } from 'vitest'
import { createConversationSummary } from '../../src/services/assistant/summary/conversationSummary'
import { summaryLlm, turnsToCompact } from '../../src/services/assistant/summary/compaction'
import type { HostedAccess } from '../../src/services/assistant/hostedAccess'

function service(answers: unknown[]) {
  const bodies: Record<string, unknown>[] = []
  const urls: string[] = []
  const fetch = async (url: RequestInfo | URL, init?: RequestInit) => {
    urls.push(String(url))
    bodies.push(JSON.parse(String(init?.body)))
    const content = JSON.stringify(answers.shift())
    return new Response(JSON.stringify({ id: 'x', choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }] }), {
      headers: { 'Content-Type': 'application/json' },
    })
  }
  return { svc: createConversationSummary({ fetch, signedFetch: null }), bodies, urls }
}

const llm = { baseUrl: 'http://127.0.0.1:9/v1/chat/completions/', model: 'm', apiKey: ' k ' }

describe('titles and summaries', () => {
  it('asks for a title with the named schema, temperature 0.2 and 120 tokens; cuts it to 48 characters', async () => {
    const { svc, bodies, urls } = service([{ title: `  ${'t'.repeat(30)}\n  ${'u'.repeat(29)} ` }])
    const title = await svc.suggestTitle({ kind: 'reader', llm, firstUserMessage: '  Why?  ' })
    expect(title).toBe(`${'t'.repeat(30)} ${'u'.repeat(17)}…`)
    expect(urls).toEqual(['http://127.0.0.1:9/v1/chat/completions'])
    const body = bodies[0] as { response_format: { type: string; json_schema: Record<string, unknown> }; temperature: number; max_tokens: number; messages: { role: string; content: string }[] }
    expect(body.response_format.type).toBe('json_schema')
    expect(body.response_format.json_schema.name).toBe('ConversationTitle')
    expect(body.response_format.json_schema.description).toBe('Short chat session title.')
    expect(body.temperature).toBe(0.2)
    expect(body.max_tokens).toBe(120)
    expect(body.messages[1].content).toBe('AgentKind: reader\n\nUserFirstMessage:\nWhy?\n\nReturn JSON: {"title": "..."}')
    expect(await svc.suggestTitle({ kind: 'reader', llm, firstUserMessage: '   ' })).toBe('')
    expect(bodies).toHaveLength(1)
  })

  it('compresses with its schema and 900 tokens; keeps 6 items of at most 120 characters', async () => {
    const { svc, bodies } = service([
      { summary: ` ${'s'.repeat(1500)} `, prefs: ['a', ' ', ...Array.from({ length: 7 }, (_, i) => `p${i}`), 'x'.repeat(130)], events: ['e'] },
    ])
    const r = await svc.compress({
      kind: 'thought', llm, previousSummary: ' ', newTurns: [{ turnId: 't1', user: ' q1 ', assistant: ' a1 ' }, { turnId: 't2', user: 'q2', assistant: 'a2' }],
    })
    expect(r.summary).toBe(`${'s'.repeat(1400)}…`)
    expect(r.prefs).toEqual(['a', 'p0', 'p1', 'p2', 'p3', 'p4'])
    expect(r.events).toEqual(['e'])
    expect(r.tasks).toEqual([])
    const body = bodies[0] as { response_format: { json_schema: Record<string, unknown> }; temperature: number; max_tokens: number; messages: { content: string }[] }
    expect(body.response_format.json_schema.name).toBe('ConversationCompression')
    expect(body.response_format.json_schema.description).toBe('Compressed session summary + extracted durable memories.')
    expect([body.temperature, body.max_tokens]).toEqual([0.2, 900])
    expect(body.messages[1].content).toBe(
      'AgentKind: thought\n\nPreviousSummary (may be empty):\n(none)\n\nNewTranscriptToCompress:\n[Turn 1]\nUser: q1\nAssistant: a1\n\n[Turn 2]\nUser: q2\nAssistant: a2\n\nReturn JSON with keys: summary, prefs, events, tasks.',
    )
  })

  it('refuses an incomplete model configuration and signing without a signed fetch', async () => {
    const { svc } = service([])
    await expect(svc.suggestTitle({ kind: 'reader', llm: { baseUrl: ' ', model: 'm' }, firstUserMessage: 'q' })).rejects.toThrow('ai_endpoint_not_configured')
    await expect(svc.compress({ kind: 'reader', llm: { ...llm, requireClientSignature: true }, previousSummary: '', newTurns: [] })).rejects.toThrow(
      'client_signature_unavailable',
    )
  })
})

describe('compaction', () => {
  const done = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `t${i + 1}`, question: `q${i + 1}`, answerMarkdown: `a${i + 1}` }))
  it.each([
    [9, null, null],
    [10, null, ['t1', 't2', 't3', 't4']],
    [11, 't4', null],
    [12, 't4', ['t5', 't6']],
    [12, 'gone', ['t1', 't2', 't3', 't4', 't5', 't6']],
  ])('%i done turns after %s compact %j', (n, last, ids) => {
    const r = turnsToCompact(done(n), last)
    expect(r ? r.map((t) => t.turnId) : null).toEqual(ids)
  })

  const hosted = (loggedIn: boolean, token: () => Promise<string> = async () => 'ai') =>
    ({
      load: async () => undefined, isLoggedIn: () => loggedIn, apiBaseUrl: () => 'https://svc/', modelOptions: () => [{ label: 'm1', value: 'm1' }],
      getAiToken: token, logout: async () => undefined,
    }) as HostedAccess
  const endpoint = { baseUrl: ' http://own ', model: ' gpt ', apiKey: ' ' }

  it('chooses the settings endpoint for coding agents and while signed out, the signed-in service for the hosted engine', async () => {
    expect(await summaryLlm('codex', { aiEndpoint: endpoint, assistantModel: null }, hosted(false))).toEqual({ baseUrl: 'http://own', model: 'gpt' })
    expect(await summaryLlm('claude_code', { aiEndpoint: { baseUrl: 'x', model: ' ' }, assistantModel: null }, hosted(true))).toBeNull()
    expect(await summaryLlm('zinth', { aiEndpoint: endpoint, assistantModel: 'other' }, hosted(true))).toEqual({
      baseUrl: 'https://svc/api/v1/ai', apiKey: 'ai', model: 'm1', requireClientSignature: true,
    })
    // Signed out, the hosted engine's conversation runs on the own endpoint, and so do its side tasks.
    expect(await summaryLlm('zinth', { aiEndpoint: endpoint, assistantModel: null }, hosted(false))).toEqual({ baseUrl: 'http://own', model: 'gpt' })
    expect(await summaryLlm('zinth', { aiEndpoint: null, assistantModel: null }, hosted(false))).toBeNull()
    expect(await summaryLlm('zinth', { aiEndpoint: null, assistantModel: null }, hosted(true, () => Promise.reject(new Error('no'))))).toBeNull()
  })
})
