import { describe, expect, it } from 'vitest'
import { z } from 'zod'
import { MAX_CALLS_PER_RUN, startAgentRun, type AgentKindSetup } from '../../src/services/assistant/agent/agentRun'
import { coalesceEvents, coalescingStream } from '../../src/services/assistant/agent/sseCoalesce'
import type { AssistantEvent } from '../../src/services/assistant/agent/types'

// One body; `apart`: each event in a network chunk of its own.
const sse = (chunks: unknown[], { apart = false } = {}) => {
  const events = [...chunks.map((c) => `data: ${JSON.stringify(c)}\n\n`), 'data: [DONE]\n\n']
  const bytes = events.map((e) => new TextEncoder().encode(e))
  const body = apart ? new ReadableStream({ start: (c) => (bytes.forEach((b) => c.enqueue(b)), c.close()) }) : events.join('')
  return new Response(body, { headers: { 'Content-Type': 'text/event-stream' } })
}
const text = (t: string) => ({ choices: [{ index: 0, delta: { content: t } }] })
const finish = (reason: string) => ({ choices: [{ index: 0, delta: {}, finish_reason: reason }] })
const toolCall = (id: string, name: string, parts: string[]) => [
  { choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id, type: 'function', function: { name, arguments: parts[0] } }] } }] },
  ...parts.slice(1).map((p) => ({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, function: { arguments: p } }] } }] })),
  finish('tool_calls'),
]

function setup(over: Partial<AgentKindSetup> = {}): AgentKindSetup {
  return {
    kind: 'reader',
    agentId: 'tolvan-reader-agent',
    systemPrompt: 'SYSTEM',
    locale: 'en-US',
    sessionSummary: '',
    messages: Array.from({ length: 13 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: `m${i}` })) as never,
    needsVectorEndpoint: true,
    toolCodes: ['tool_budget_exceeded'],
    createTools: async () => ({
      tools: {
        vector_search_chapter: {
          description: 'search',
          inputSchema: z.object({ query: z.string() }),
          execute: async (input) => ({ hits: [(input as { query: string }).query] }),
        },
        failing: { description: 'fails', inputSchema: z.object({}), execute: async () => Promise.reject(new Error(' tool_budget_exceeded ')) },
      },
      citations: () => [{ type: 'book', snippet: 's' }],
    }),
    ...over,
  }
}

function runWith(responses: (() => Response)[], over: Partial<AgentKindSetup> = {}, options = {}) {
  const bodies: Record<string, unknown>[] = []
  const headers: Headers[] = []
  const events: AssistantEvent[] = []
  const tracked: [string, Record<string, unknown>][] = []
  const fetch = async (_url: RequestInfo | URL, init?: RequestInit) => {
    bodies.push(JSON.parse(String(init?.body)))
    headers.push(new Headers(init?.headers))
    const next = responses.shift()
    if (!next) throw new Error('no more responses')
    return next()
  }
  const handle = startAgentRun(
    setup(over),
    (e) => events.push(e),
    { baseUrl: 'http://127.0.0.1:9/v1/chat/completions/', model: 'm', apiKey: ' key ', vectorEndpoint: { baseUrl: 'http://e', model: 'e' }, ...options },
    { fetch, signedFetch: null, defaultBaseUrl: '', track: (n, p) => tracked.push([n, p]) },
  )
  return { handle, bodies, headers, events, tracked }
}

describe('agent run', () => {
  it('runs a tool whose arguments arrive in pieces, then streams the answer', async () => {
    const r = runWith([
      () => sse(toolCall('call_1', 'vector_search_chapter', ['{"que', 'ry":"wha', 'le"}'])),
      () => sse([text('[PLAN] none\n'), text('The '), text('answer.'), finish('stop')]),
    ])
    await r.handle.done
    const types = r.events.map((e) => e.type)
    // The three text pieces arrived together: one delta.
    expect(types).toEqual(['assistant.tool_call', 'assistant.tool_result', 'assistant.delta', 'assistant.final'])
    expect(r.events[2]).toEqual({ type: 'assistant.delta', delta: '[PLAN] none\nThe answer.' })
    const call = r.events[0] as Extract<AssistantEvent, { type: 'assistant.tool_call' }>
    expect(call.call).toMatchObject({ callId: 'call_1', tool: 'vector_search_chapter', args: { query: 'whale' }, index: 0 })
    expect(call.call.purpose).toContain('(“whale”)')
    expect((r.events[1] as Extract<AssistantEvent, { type: 'assistant.tool_result' }>).result).toMatchObject({ ok: true, result: { hits: ['whale'] } })
    expect(r.events.at(-1)).toEqual({
      type: 'assistant.final', answerMarkdown: 'The answer.', citations: [{ type: 'book', snippet: 's' }], actions: [], keyPoints: [], followUps: [],
    })
    // First step: 12 messages after the assembled system text; the key as bearer token.
    const first = r.bodies[0].messages as { role: string; content: string }[]
    expect(first[0].role).toBe('system')
    expect(first[0].content).toMatch(/^SYSTEM\n\n### Runtime\n/)
    expect(first.slice(1).map((m) => m.content)).toEqual(Array.from({ length: 12 }, (_, i) => `m${i + 1}`))
    expect(r.headers[0].get('authorization')).toBe('Bearer key')
    expect(r.tracked.map(([n]) => n)).toEqual(['reader_ai_final'])
  })

  it('a failing tool goes back to the model; trimmed codes; the run goes on', async () => {
    const r = runWith([() => sse(toolCall('c', 'failing', ['{}'])), () => sse([text('ok'), finish('stop')])])
    await r.handle.done
    const result = r.events[1] as Extract<AssistantEvent, { type: 'assistant.tool_result' }>
    expect(result.result).toMatchObject({ ok: false, error: 'tool_budget_exceeded' })
    expect(r.events.at(-1)?.type).toBe('assistant.final')
    expect(r.tracked[0]).toEqual(['reader_ai_tool_error', { tool: 'failing', message: 'tool_budget_exceeded' }])
  })

  it('DSML markers end the run with "tool_call_format_unsupported"', async () => {
    const r = runWith([() => sse([text('<｜DSML｜function'), text('_calls>'), text('more'), finish('stop')], { apart: true })])
    await r.handle.done
    expect(r.events.map((e) => e.type)).toEqual(['assistant.delta', 'assistant.error'])
    expect(r.events.at(-1)).toEqual({ type: 'assistant.error', message: 'tool_call_format_unsupported' })
  })

  it('a model that keeps calling tools step after step ends with "tool_call_limit_exceeded" at the run cap', async () => {
    const step = (n: number) => () =>
      sse([
        ...Array.from({ length: 7 }, (_, i) => ({
          choices: [{ index: 0, delta: { tool_calls: [{ index: i, id: `c${n}_${i}`, type: 'function', function: { name: 'vector_search_chapter', arguments: '{"query":"q"}' } }] } }],
        })),
        finish('tool_calls'),
      ])
    const r = runWith(Array.from({ length: 30 }, (_, n) => step(n)))
    await r.handle.done
    expect(r.events.at(-1)).toEqual({ type: 'assistant.error', message: 'tool_call_limit_exceeded' })
    expect(r.events.filter((e) => e.type === 'assistant.tool_call')).toHaveLength(MAX_CALLS_PER_RUN)
    expect(r.tracked.at(-1)).toEqual(['reader_ai_error', { message: 'tool_call_limit_exceeded' }])
  })

  it.each([
    ['no model', { model: ' ' }, 'ai_endpoint_not_configured'],
    ['no embedding endpoint', { vectorEndpoint: null }, 'vector_endpoint_not_configured'],
    ['signing without a signed fetch', { requireClientSignature: true }, 'client_signature_unavailable'],
  ])('%s ends with an error event', async (_n, options, message) => {
    const r = runWith([], {}, options)
    await r.handle.done
    expect(r.events).toEqual([{ type: 'assistant.error', message }])
    expect(r.bodies).toHaveLength(0)
  })

  it('an HTTP refusal carries the service text; an empty answer gets the placeholder', async () => {
    const refused = runWith([() => new Response(JSON.stringify({ error: { message: 'invalid_token' } }), { status: 401 })])
    await refused.handle.done
    expect(refused.events).toEqual([{ type: 'assistant.error', message: 'invalid_token' }])
    const empty = runWith([() => sse([text('[OBS] nothing'), finish('stop')])])
    await empty.handle.done
    expect(empty.events.at(-1)).toMatchObject({ type: 'assistant.final', answerMarkdown: '（未生成可用回答）' })
  })

  it.each([
    ['a server that does not answer', () => Promise.reject(new TypeError('Failed to fetch')), 'endpoint_unreachable: http://127.0.0.1:9/v1'],
    ['the same in WebKit', () => Promise.reject(new TypeError('Load failed')), 'endpoint_unreachable: http://127.0.0.1:9/v1'],
    ['a wrong path', () => new Response('404 page not found', { status: 404 }), 'endpoint_not_found: http://127.0.0.1:9/v1/chat/completions'],
    ['an unknown model', () => new Response(JSON.stringify({ error: { message: 'model "m" not found' } }), { status: 404 }), 'model "m" not found'],
  ])('%s names what to check', async (_n, answer, message) => {
    const r = runWith([answer as () => Response])
    await r.handle.done
    expect(r.events).toEqual([{ type: 'assistant.error', message }])
  })

  it('cancel ends the run without a final or error event; done rejects', async () => {
    let release: () => void = () => undefined
    const r = runWith([
      () =>
        new Response(
          new ReadableStream({
            start(c) {
              c.enqueue(new TextEncoder().encode(`data: ${JSON.stringify(text('partial'))}\n\n`))
              release = () => c.close()
            },
          }),
          { headers: { 'Content-Type': 'text/event-stream' } },
        ),
    ])
    while (!r.events.length) await new Promise((res) => setTimeout(res, 5))
    r.handle.cancel()
    release()
    await expect(r.handle.done).rejects.toBeTruthy()
    expect(r.events.map((e) => e.type)).toEqual(['assistant.delta'])
  })
})

describe('joining streamed text that arrives together', () => {
  const ev = (c: unknown) => `data: ${JSON.stringify(c)}`
  const role = { choices: [{ index: 0, delta: { role: 'assistant', content: '' } }] }
  const usage = { choices: [], usage: { prompt_tokens: 1, completion_tokens: 2 } }
  const reasoning = { choices: [{ index: 0, delta: { reasoning_content: 'hm' } }] }

  it('joins runs of plain text events and keeps every other event, in order', () => {
    const events = [
      ev(role), ev(text('A')), ev(text('b')), ev({ ...text('c'), id: 'x', model: 'm' }), ev(reasoning), ev(text('d')),
      ...toolCall('t', 'f', ['{}']).map(ev), ev(text('e')), ev(text('f')), ': keep-alive', ev(text('g')), ev(finish('stop')), ev(usage), 'data: [DONE]',
    ]
    expect(coalesceEvents(events)).toEqual([
      ev(role), ev(text('Abc')), ev(reasoning), ev(text('d')),
      ...toolCall('t', 'f', ['{}']).map(ev), ev(text('ef')), ': keep-alive', ev(text('g')), ev(finish('stop')), ev(usage), 'data: [DONE]',
    ])
  })

  it('passes events on as soon as they are complete, across cut chunks and characters', async () => {
    const bytes = new TextEncoder().encode([ev(text('Zwölf ')), ev(text('Boxkämpfer')), ev(finish('stop')), 'data: [DONE]'].map((e) => `${e}\n\n`).join(''))
    const cut = bytes.indexOf(0xc3) + 1 // inside the first "ö"
    let push: (b: Uint8Array | null) => void = () => undefined
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (push = (b) => (b ? c.enqueue(b) : c.close())) })
    const reader = coalescingStream(body).getReader()
    const decoder = new TextDecoder()
    const firstEventEnd = bytes.indexOf(0x0a) + 2
    push(bytes.slice(0, firstEventEnd))
    // The first event comes out without waiting for the rest.
    expect(decoder.decode((await reader.read()).value)).toBe(`${ev(text('Zwölf '))}\n\n`)
    expect(cut).toBeLessThan(firstEventEnd)
    push(bytes.slice(firstEventEnd, firstEventEnd + 9))
    push(bytes.slice(firstEventEnd + 9))
    push(null)
    let rest = ''
    for (let r = await reader.read(); !r.done; r = await reader.read()) rest += decoder.decode(r.value, { stream: true })
    expect(rest).toBe([ev(text('Boxkämpfer')), ev(finish('stop')), 'data: [DONE]'].map((e) => `${e}\n\n`).join(''))
  })

  it('line ends in CR LF or CR are read as LF, also when a pair is cut between chunks', async () => {
    const raw = `${ev(text('a'))}\r\n\r\n${ev(text('b'))}\r\r${ev(finish('stop'))}\r\n\r\n`
    const cut = raw.indexOf('\r\n') + 1
    const bytes = [raw.slice(0, cut), raw.slice(cut)].map((p) => new TextEncoder().encode(p))
    const body = new ReadableStream({ start: (c) => (bytes.forEach((b) => c.enqueue(b)), c.close()) })
    const out = await new Response(coalescingStream(body)).text()
    expect(out).toBe(`${ev(text('ab'))}\n\n${ev(finish('stop'))}\n\n`)
  })
})
