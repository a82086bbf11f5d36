// @vitest-environment node
// Both assistants' agent loop and the embedding client against a loopback
// server playing the quirks of real OpenAI-compatible servers, one mode each,
// through the platform's own fetch and streams.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { z } from 'zod'
import { MAX_CALLS_PER_STEP, startAgentRun, type AgentKindSetup } from '../../src/services/assistant/agent/agentRun'
import { createReasoningEchoMemory, type ReasoningEchoMemory } from '../../src/services/assistant/agent/reasoningEcho'
import type { AssistantEvent, HistoryMessage } from '../../src/services/assistant/agent/types'
import { createVectorEmbeddingService } from '../../src/services/assistant/vectorEmbedding'
import { embedWithSplitting } from '../../src/indexing/vectorEmbedBatch'
import { vectorFor } from '../support/hostedStandIn.mjs'
import { EMBED_DIMENSION, STAND_IN_KEY, startEndpointModes } from '../support/endpointModes.mjs'

let server: Awaited<ReturnType<typeof startEndpointModes>>
beforeAll(async () => {
  server = await startEndpointModes()
})
afterAll(() => server.close())

type Kind = 'reader' | 'thought'
const TOOL: Record<Kind, string> = { reader: 'vector_search_chapter', thought: 'search_thought_items' }

function kindSetup(kind: Kind, messages: HistoryMessage[], ran: string[]): AgentKindSetup {
  return {
    kind,
    agentId: `tolvan-${kind}-agent`,
    systemPrompt: 'SYSTEM',
    locale: 'en-US',
    sessionSummary: '',
    messages,
    needsVectorEndpoint: kind === 'reader',
    toolCodes: [],
    createTools: async () => ({
      tools: {
        [TOOL[kind]]: {
          description: 'search',
          inputSchema: z.object({ query: z.string() }),
          execute: async (input) => {
            ran.push((input as { query: string }).query)
            return { hits: [] }
          },
        },
      },
      citations: () => [],
    }),
  }
}

const question = (q: string): HistoryMessage[] => [{ role: 'user', content: q }]

async function ask(kind: Kind, mode: string, { messages = question('What is the whale?'), memory = createReasoningEchoMemory() as ReasoningEchoMemory } = {}) {
  const events: AssistantEvent[] = []
  const tracked: unknown[] = []
  const ran: string[] = []
  const handle = startAgentRun(
    kindSetup(kind, messages, ran),
    (e) => events.push(e),
    { baseUrl: server.base(mode), model: 'quirk-model', apiKey: STAND_IN_KEY, vectorEndpoint: { baseUrl: server.base('plain'), model: 'e' } },
    { fetch: (url, init) => fetch(url, init), signedFetch: null, defaultBaseUrl: '', track: (n, p) => tracked.push([n, p]), reasoningEcho: memory },
  )
  await handle.done
  const final = events.find((e) => e.type === 'assistant.final')
  const error = events.find((e) => e.type === 'assistant.error')
  const notes = events.flatMap((e) => (e.type === 'assistant.delta' ? [e.delta] : [])).join('')
  return {
    answer: final?.type === 'assistant.final' ? final.answerMarkdown : undefined,
    error: error?.type === 'assistant.error' ? error.message : undefined,
    ran,
    notes,
    calls: events.filter((e) => e.type === 'assistant.tool_call').length,
    everything: JSON.stringify([events, tracked]),
  }
}

const answered = (mode: string, ran: string[] = ['whale']) => ({ answer: `Answer from ${mode}.`, ran })

// mode -> what a run must come to: the answer and the tool inputs that ran, or the error.
const CHAT: [string, { answer?: string; ran?: string[]; error?: RegExp }][] = [
  ['plain', answered('plain')],
  ['usage-only-chunk', answered('usage-only-chunk')],
  ['azure-filter-chunks', answered('azure-filter-chunks')],
  ['reasoning-content-field', answered('reasoning-content-field')],
  ['reasoning-field', answered('reasoning-field', [])],
  ['think-pair', answered('think-pair', [])],
  ['whole-tool-call', answered('whole-tool-call')],
  ['parallel-tool-calls', answered('parallel-tool-calls', ['a', 'b'])],
  ['index-less-tool-calls', answered('index-less-tool-calls', ['a', 'b'])],
  ['no-done', answered('no-done')],
  ['sse-comments', answered('sse-comments')],
  ['crlf', answered('crlf')],
  ['data-without-space', answered('data-without-space')],
  ['http-401-html', { error: /Unauthorized|401/ }],
  ['http-429-html', { error: /Too Many Requests|429/ }],
  ['http-502-html', { error: /Bad Gateway|502/ }],
  ['mid-stream-error', { error: /upstream model crashed/ }],
  ['cut-stream', { error: /finish reason/ }],
  ['dsml', { error: /^tool_call_format_unsupported$/ }],
  ['groq-refuses-reasoning', answered('groq-refuses-reasoning')],
  ['mistral-refuses-reasoning', answered('mistral-refuses-reasoning')],
  ['deepseek-thinking', answered('deepseek-thinking')],
  ['orphan-think-close', answered('orphan-think-close', [])],
  ['hermes-tool-call-text', { error: /^tool_call_text_unsupported$/ }],
  ['gemma-tool-call-text', { error: /^tool_call_text_unsupported$/ }],
  ['object-arguments', answered('object-arguments')],
  ['whole-json-answer', answered('whole-json-answer')],
  ['open-after-finish', answered('open-after-finish')],
  ['echoes-key', { error: /Incorrect API key provided: Bearer \[redacted\]/ }],
  ['echoes-key-mid-stream', { error: /quota exceeded for key \[redacted\]/ }],
  ['thousand-tool-calls', { error: /^tool_call_limit_exceeded$/ }],
]

// Both assistants on every mode, a few runs at a time: the slow ones (retried
// 429 and 502, a stream left open) overlap, and each run has a test's time of
// its own, however loaded the machine.
const RUNS = (['reader', 'thought'] as Kind[]).flatMap((kind) => CHAT.map(([mode, want]) => [kind, mode, want] as const))

describe('the assistants on a server that', () => {
  it.concurrent.for(RUNS)('%s: plays %s', async ([kind, mode, want], { expect }) => {
    const got = await ask(kind, mode)
    if (want.error) {
      expect(got.answer).toBeUndefined()
      expect(got.error).toMatch(want.error)
    } else {
      expect(got.error).toBeUndefined()
      expect(got.answer).toBe(want.answer)
      expect(got.ran).toEqual(want.ran)
    }
    // The configured key never reaches an event or a usage record.
    expect(got.everything).not.toContain(STAND_IN_KEY)
  })
})

describe('servers that take sent-back reasoning differently', () => {
  it.each(['groq-refuses-reasoning', 'mistral-refuses-reasoning'])('%s: refused once, then sent without it for the rest of the session', async (mode) => {
    const memory = createReasoningEchoMemory()
    const first = server.requests(mode).length
    expect((await ask('reader', mode, { memory })).answer).toBe(`Answer from ${mode}.`)
    expect(server.requests(mode).slice(first).map((r) => r.status)).toEqual([200, mode.startsWith('groq') ? 400 : 422, 200])
    const second = server.requests(mode).length
    expect((await ask('thought', mode, { memory })).answer).toBe(`Answer from ${mode}.`)
    expect(server.requests(mode).slice(second).map((r) => r.status)).toEqual([200, 200])
  })

  it('DeepSeek thinking mode: the second question of a session carries reasoning on the earlier answers', async () => {
    const mode = 'deepseek-thinking'
    const memory = createReasoningEchoMemory()
    const history: HistoryMessage[] = [
      { role: 'user', content: 'First question' },
      { role: 'assistant', content: 'First answer' },
      { role: 'user', content: 'Second question' },
    ]
    const before = server.requests(mode).length
    expect((await ask('thought', mode, { messages: history, memory })).answer).toBe(`Answer from ${mode}.`)
    const sent = server.requests(mode).slice(before)
    expect(sent.map((r) => r.status)).toEqual([400, 200, 200])
    // The reasoning of this run's own tool step goes back as it was.
    const last = sent.at(-1)!.body!.messages!.filter((m) => m.role === 'assistant')
    expect(last.map((m) => m.reasoning_content)).toEqual(['', 'I should look this up.'])
    const again = server.requests(mode).length
    expect((await ask('reader', mode, { messages: history, memory })).answer).toBe(`Answer from ${mode}.`)
    expect(server.requests(mode).slice(again).map((r) => r.status)).toEqual([200, 200])
  })
})

describe('answers with quirks in their text', () => {
  it('text up to an orphan closing think tag is thinking: in the work log, not in the answer', async () => {
    const got = await ask('reader', 'orphan-think-close')
    expect(got.answer).toBe('Answer from orphan-think-close.')
    expect(got.notes).toContain('Let me weigh this quietly.</think>')
  })

  it('a thousand tool calls in one answer: at most the cap runs, then a clear error', async () => {
    const got = await ask('thought', 'thousand-tool-calls')
    expect(got.error).toBe('tool_call_limit_exceeded')
    expect(got.calls).toBeLessThanOrEqual(MAX_CALLS_PER_STEP)
    expect(got.ran.length).toBeLessThanOrEqual(MAX_CALLS_PER_STEP)
  })
})

describe('the embedding client on a server that', () => {
  const texts = ['the white whale', 'a sea voyage', 'captain and crew', 'harpoon', 'the last chapter']
  const embedder = (mode: string) =>
    createVectorEmbeddingService({
      fetch: (url, init) => fetch(url, init),
      getAiToken: async () => '',
      track: () => undefined,
      wait: async () => undefined,
    }).embedBatch
  const embed = (mode: string) => (inputs: string[]) =>
    embedder(mode)({ inputs, endpoint: { baseUrl: server.base(mode), model: 'quirk-embed', apiKey: STAND_IN_KEY } })

  it.each(['plain', 'shuffled-with-index', 'no-index', 'batch-limit-413'])('%s: every text gets its own vector', async (mode) => {
    const got = await embedWithSplitting(texts, embed(mode), () => undefined)
    expect(got.vectors).toEqual(texts.map((t) => vectorFor(t, EMBED_DIMENSION)))
    expect(got.skipped).toBe(0)
  })

  it('a batch limit shown by a 413 holds for the later batches of the build', async () => {
    const mode = 'batch-limit-413'
    const limit = { max: Infinity }
    await embedWithSplitting(texts, embed(mode), () => undefined, limit)
    const before = server.requests(mode).length
    const next = ['one', 'two', 'three', 'four', 'five', 'six']
    const got = await embedWithSplitting(next, embed(mode), () => undefined, limit)
    expect(got.vectors).toEqual(next.map((t) => vectorFor(t, EMBED_DIMENSION)))
    // Sent in fitting pieces at once: no refusal on the second batch.
    expect(server.requests(mode).slice(before).map((r) => [r.status, r.body?.input?.length])).toEqual([[200, 1], [200, 2], [200, 1], [200, 2]])
  })

  it.each([
    ['repeated-index', /^向量化失败: 向量化返回的序号重复或缺失$/],
    ['echoes-key', /^向量化失败 \(401\): Incorrect API key provided: (Bearer )?\[redacted\]$/],
  ])('%s: a clear error, without the key', async (mode, want) => {
    const err = (await embedWithSplitting(texts, embed(mode), () => undefined).catch((e: unknown) => e)) as Error & { raw?: unknown }
    expect(err.message).toMatch(want)
    expect(JSON.stringify([err.message, err.raw ?? null])).not.toContain(STAND_IN_KEY)
  })
})
