import { describe, expect, it } from 'vitest'
import { z } from 'zod'
import type { AssistantEvent, ReaderAssistantRequest } from '../../src/services/assistant/agent/types'
import { enginePurpose } from '../../src/services/assistant/engines/enginePurposes'
import {
  allowedTools, claudeStartPayload, codexStartPayload, mcpToolMap, promptBlocks, startAnswerRunId,
} from '../../src/services/assistant/engines/enginePayload'
import { startEngineRun, type EngineHost } from '../../src/services/assistant/engines/engineRun'
import { createEngineRuns } from '../../src/services/assistant/engines/engineRuns'
import { createEvidenceStore, readerCitations } from '../../src/services/assistant/tools/evidence'

const request = (over: Partial<ReaderAssistantRequest> = {}): ReaderAssistantRequest => ({
  scope: { bookId: 'b1', chapterKey: 'c1.xhtml', fullBook: false },
  question: 'What is this?',
  mode: 'interpret',
  locale: 'en-US',
  sessionSummary: '',
  history: [{ role: 'user', content: ' earlier ' }, { role: 'assistant', content: '  ' }],
  ...over,
})

/** A bridge stand-in: records every call, answers the start command, and lets the test emit lines. */
function fakeHost(opts: { startAnswer?: (args: Record<string, unknown>) => Promise<unknown>; onStart?: (emit: (p: unknown) => void) => void } = {}) {
  const calls: [string, Record<string, unknown>][] = []
  const listeners = new Map<string, (p: unknown) => void>()
  const order: string[] = []
  const emitTo = (event: string) => (p: unknown) => listeners.get(event)?.(p)
  const host: EngineHost = {
    newRunId: () => '11111111-2222-4333-8444-555555555555',
    listen(event, cb) {
      order.push(`listen ${event}`)
      listeners.set(event, cb)
      return () => {
        order.push(`unlisten ${event}`)
        listeners.delete(event)
      }
    },
    async invoke(cmd, args) {
      calls.push([cmd, args])
      order.push(cmd)
      if (cmd.endsWith('_start')) {
        const prefix = cmd.startsWith('claude') ? 'claude-code://' : 'codex-acp://'
        opts.onStart?.(emitTo(prefix + String(args.runId)))
        return opts.startAnswer ? opts.startAnswer(args) : { run_id: args.runId }
      }
      return null
    },
  }
  return { host, calls, order, listeners, emitTo }
}

const line = (o: unknown) => ({ line: JSON.stringify(o) })
const settle = () => new Promise((r) => setTimeout(r, 0))
async function until(check: () => boolean) {
  while (!check()) await settle()
}
const started = (f: { order: string[] }) => until(() => f.order.some((o) => o.endsWith('_start')))

function runs(host: EngineHost) {
  return createEngineRuns({
    host,
    context: { ensureAiToken: async () => 'tok', ensureDeviceId: async () => 'dev' },
    readerToolDeps: () => ({}) as never,
  })
}

describe('start payloads', () => {
  it('writes the Claude Code members in their order; the vector tools only with an endpoint', () => {
    const base = { kind: 'reader' as const, system: 'SYS', conversation: 'User: hi', question: 'hi', context: { scope: {} } }
    const full = JSON.parse(
      claudeStartPayload({ ...base, attachments: [{ mediaType: 'image/png', dataBase64: 'AA' }], options: { model: 'opus', cliPath: '/x', thinking: 'high' }, vectorConfigured: true }),
    )
    expect(Object.keys(full)).toEqual(['type', 'prompt', 'promptBlocks', 'system', 'model', 'cliPath', 'thinkingBudget', 'allowedTools', 'tolvanReaderMcp'])
    expect(full.allowedTools).toHaveLength(6)
    const bare = JSON.parse(claudeStartPayload({ ...base, conversation: '', system: '', options: {}, vectorConfigured: false }))
    expect(bare).toEqual({ type: 'start', prompt: 'hi', model: '', allowedTools: allowedTools('reader', false), tolvanReaderMcp: { scope: {} } })
    expect(Object.keys(bare)).toEqual(['type', 'prompt', 'model', 'allowedTools', 'tolvanReaderMcp'])
    const codex = JSON.parse(codexStartPayload({ kind: 'thought', system: 'SYS', conversation: 'User: hi', question: 'hi', context: null }))
    expect(codex).toEqual({ prompt: 'SYS\n\nUser: hi', tolvanThoughtMcp: null })
  })

  it.each([
    ['reader', false, 4, 'unavailable (no vector endpoint configured)'],
    ['reader', true, 6, 'vector_search_chapter` by default'],
    ['thought', false, 13, 'unavailable (no vector endpoint configured)'],
    ['thought', true, 14, 'vector_search_book` for in-book semantic search'],
  ] as const)('%s tools with endpoint=%s: %i names and the map says so', (kind, vector, n, phrase) => {
    const names = allowedTools(kind, vector)
    expect(names).toHaveLength(n)
    expect(names.every((t) => t.startsWith(kind === 'reader' ? 'mcp__tolvan_reader__' : 'mcp__tolvan_thought__'))).toBe(true)
    const map = mcpToolMap(kind, vector).split('\n')
    expect(map[0]).toBe('### MCP tool map (read-only)')
    expect(map.join('\n')).toContain(phrase)
    expect(map.slice(-2)).toEqual(['- Respond with normal assistant text (no JSON wrapper).', '- Write tools are disabled in CLI mode.'])
  })

  it('captions each image after the prompt text', () => {
    const blocks = promptBlocks('  ask  ', [
      { mediaType: 'image/png', dataBase64: 'A', page: 3, label: 'Figure two' },
      { mediaType: 'image/jpeg', dataBase64: 'B' },
      { mediaType: 'image/png', dataBase64: 'C', page: 12, label: 'Page 12' },
    ])
    expect(blocks).toEqual([
      { type: 'text', text: 'ask' },
      { type: 'text', text: 'Image 1 - page 3 - Figure two' },
      { type: 'image', mediaType: 'image/png', dataBase64: 'A' },
      { type: 'text', text: 'Image 2' },
      { type: 'image', mediaType: 'image/jpeg', dataBase64: 'B' },
      { type: 'text', text: 'Image 3 - Page 12' },
      { type: 'image', mediaType: 'image/png', dataBase64: 'C' },
    ])
    expect(promptBlocks('ask', [])).toBeNull()
    expect(promptBlocks(' ', [{ mediaType: 'image/png', dataBase64: 'A' }])?.[0]).toEqual({ type: 'text', text: 'Image 1' })
  })

  it.each([
    [{ run_id: 'a', runId: 'b' }, 'a'],
    [{ runId: 'b' }, 'b'],
    ['plain-id', 'plain-id'],
    [null, null],
    [{}, null],
    ['', null],
  ])('start answer %j gives run id %j', (answer, id) => expect(startAnswerRunId(answer)).toBe(id))

  it('gives the engine purposes with straight quotes in English and none for other tools', () => {
    expect(enginePurpose('reader', 'vector_search_book', { query: 'war' }, 'en-US')).toBe(
      'Run semantic search across the whole book ("war") to broaden evidence coverage.',
    )
    expect(enginePurpose('thought', 'vector_search_book', { query: 'war' }, 'fr')).toBe('在全书范围做语义检索（war），扩大证据覆盖面。')
    expect(enginePurpose('thought', 'list_books', {}, 'en-US')).toBe('Fetch the library list to choose references or narrow the scope.')
    expect(enginePurpose('reader', 'list_books', {}, 'en-US')).toBeUndefined()
    expect(enginePurpose('reader', 'Read', {}, 'en-US')).toBeUndefined()
  })
})

describe('a Claude Code run', () => {
  it('listens before it starts, answers local calls read-only, cites MCP hits and stops at the end', async () => {
    const hits = [1, 2, 3].map((i) => ({ hitId: `hit_00${i}`, bookId: 'b1', chapterKey: 'c1.xhtml', snippet: `s${i}`, page: i }))
    const f = fakeHost({
      // The first lines arrive before the start command has answered; the tool answer waits for it.
      onStart: (emit) => {
        emit(line({ type: 'assistant.delta', delta: 'early' }))
        emit(line({ type: 'assistant.tool_call', call: { callId: 'c1', tool: 'get_reader_state', args: {} } }))
      },
    })
    const events: AssistantEvent[] = []
    const handle = runs(f.host).runClaudeCodeReaderAssistant(request(), (e) => events.push(e), { model: 'sonnet' })
    await started(f)
    const emit = f.emitTo('claude-code://11111111-2222-4333-8444-555555555555')
    emit(line({ type: 'assistant.tool_call', call: { callId: 'c2', tool: 'Read', args: { file_path: '/etc/passwd' } } }))
    emit(line({ type: 'assistant.tool_call', call: { callId: 'c3', tool: 'save_as_idea', args: { bookId: 'b1', cfi: 'x', noteText: 'n' } } }))
    emit(line({ type: 'assistant.tool_call', call: { callId: 'c4', tool: 'mcp__tolvan_reader__vector_search_chapter', args: { query: 'q' } } }))
    emit({ line: 'not json' })
    emit(line({ type: 'assistant.tool_result', result: { callId: 'c4', tool: 'mcp__tolvan_reader__vector_search_chapter', ok: true, result: { hits } } }))
    emit(line({ type: 'assistant.final', answerMarkdown: '<think>x</think>[PLAN] look\nThe answer.' }))
    await handle.done

    expect(f.order.slice(0, 2)).toEqual(['listen claude-code://11111111-2222-4333-8444-555555555555', 'claude_code_bridge_start'])
    expect(f.order.slice(-2)).toEqual(['claude_code_bridge_stop', 'unlisten claude-code://11111111-2222-4333-8444-555555555555'])
    const start = f.calls.find(([c]) => c === 'claude_code_bridge_start')![1]
    expect(start.runId).toBe('11111111-2222-4333-8444-555555555555')
    const payload = JSON.parse(String(start.payload))
    expect(payload.prompt).toBe('User: earlier\n\nUser: Mode: interpret\nQuestion: What is this?\nBookId: b1\nChapterKey: c1.xhtml\nChapterTitle: unknown\nSelectionCfi: none\nSelectionText: none\nScopeFullBook: no')
    expect(payload.system).toContain('### MCP tool map (read-only)')
    expect(payload.tolvanReaderMcp).toEqual({ scope: { bookId: 'b1', chapterKey: 'c1.xhtml', fullBook: false }, vectorEndpoint: null })

    const sent = f.calls.filter(([c]) => c === 'claude_code_bridge_send').map(([, a]) => JSON.parse(String(a.message)))
    expect(sent).toEqual([
      { type: 'tool_result', callId: 'c1', ok: true, result: { bookId: 'b1', chapterKey: 'c1.xhtml', chapterTitle: null, selectionCfi: null, selectionText: null, fullBook: false } },
      { type: 'tool_result', callId: 'c2', ok: false, error: 'unknown_tool' },
      { type: 'tool_result', callId: 'c3', ok: false, error: 'unknown_tool' },
    ])
    expect(events[0]).toEqual({ type: 'assistant.delta', delta: 'early' })
    const calls = events.filter((e) => e.type === 'assistant.tool_call') as Extract<AssistantEvent, { type: 'assistant.tool_call' }>[]
    expect(calls.map((c) => c.call.purpose)).toEqual([
      'Confirm current book/chapter/selection scope to avoid searching the wrong context.', undefined, undefined,
      'Run semantic search in the current chapter ("q"); it covers both fuzzy intent and precise keywords.',
    ])
    const final = events.at(-1) as Extract<AssistantEvent, { type: 'assistant.final' }>
    expect(final.answerMarkdown).toBe('The answer.')
    expect(final.citations?.map((c) => (c as { snippet: string }).snippet)).toEqual(['s1', 's2', 's3'])
    // The first run loads the page's tools; a busy machine may take a while.
  }, 60000)

  it('a cancel during the start still stops the run once its id arrives, without an error', async () => {
    let answer: (v: unknown) => void = () => undefined
    const f = fakeHost({ startAnswer: () => new Promise((r) => (answer = r)) })
    const events: AssistantEvent[] = []
    const handle = runs(f.host).runClaudeCodeReaderAssistant(request(), (e) => events.push(e))
    await started(f)
    handle.cancel()
    answer({ run_id: 'late-id' })
    await handle.done
    expect(f.calls.filter(([c]) => c === 'claude_code_bridge_stop')).toEqual([['claude_code_bridge_stop', { runId: 'late-id' }]])
    expect(events).toEqual([])
    expect(f.listeners.size).toBe(0)
  })

  it('follows a back end that chose its own run id', async () => {
    const f = fakeHost({ startAnswer: async () => 'own-id' })
    const events: AssistantEvent[] = []
    const handle = runs(f.host).runClaudeCodeReaderAssistant(request(), (e) => events.push(e))
    await started(f)
    await settle()
    f.emitTo('claude-code://own-id')({ line: JSON.stringify({ type: 'assistant.error', message: 'agent said no' }) })
    await handle.done
    expect(events).toEqual([{ type: 'assistant.error', message: 'agent said no' }])
    expect(f.order.at(-2)).toBe('claude_code_bridge_stop')
  })
})

describe('launch failures', () => {
  it.each([
    ['claude', async () => Promise.reject('claude_code_sidecar_missing'), 'claude_code_cli_launch_failed'],
    ['claude', async () => ({}), 'claude_code_cli_launch_failed'],
    ['codex', async () => Promise.reject(new Error('codex_login_required: Authentication required')), 'codex_login_required'],
    ['codex', async () => Promise.reject('codex_acp_handshake_failed: -32602'), 'codex_acp_launch_failed'],
    ['codex', async () => Promise.reject('codex_sidecar_missing'), 'codex_adapter_not_installed'],
  ] as const)('%s start %#', async (engine, startAnswer, code) => {
    const f = fakeHost({ startAnswer })
    const events: AssistantEvent[] = []
    const r = runs(f.host)
    const handle = engine === 'claude' ? r.runClaudeCodeReaderAssistant(request(), (e) => events.push(e)) : r.runCodexReaderAssistant(request(), (e) => events.push(e))
    await handle.done
    expect(events).toEqual([{ type: 'assistant.error', message: code }])
    expect(f.listeners.size).toBe(0)
  })
})

describe('a Codex run', () => {
  it('hands on every line, answers no local call and gathers thought evidence', async () => {
    const f = fakeHost()
    const events: AssistantEvent[] = []
    const handle = runs(f.host).runCodexThoughtAssistant(
      { scope: {}, question: 'q', locale: 'zh-CN', sessionSummary: 'older', history: [], imageAttachments: [{ mediaType: 'image/png', dataBase64: 'AA', label: 'shot' }] },
      (e) => events.push(e),
    )
    await started(f)
    const emit = f.emitTo('codex-acp://11111111-2222-4333-8444-555555555555')
    emit(line({ type: 'assistant.delta', delta: 'a' }))
    emit(line({ type: 'assistant.tool_call', call: { callId: 't1', tool: 'list_books', args: {} } }))
    emit(line({ type: 'assistant.tool_result', result: { callId: 't1', tool: 'mcp__tolvan_thought__search_thought_items', ok: true, result: { hits: [{ hitId: 'thit_001', itemId: 7, snippet: 's' }, { hitId: 'thit_002', bookId: 'b' }] } } }))
    emit({ done: true })
    await handle.done
    const payload = JSON.parse(String(f.calls[0][1].payload))
    expect(Object.keys(payload)).toEqual(['prompt', 'promptBlocks', 'tolvanThoughtMcp'])
    expect(payload.prompt).toContain('### Session Summary (compressed)\nolder')
    expect(payload.promptBlocks.slice(1)).toEqual([{ type: 'text', text: 'Image 1 - shot' }, { type: 'image', mediaType: 'image/png', dataBase64: 'AA' }])
    expect(f.calls.some(([c]) => c === 'claude_code_bridge_send')).toBe(false)
    expect(f.calls.at(-1)).toEqual(['codex_acp_bridge_stop', { runId: '11111111-2222-4333-8444-555555555555' }])
    expect(events.map((e) => e.type)).toEqual(['assistant.delta', 'assistant.tool_call', 'assistant.tool_result'])
    expect((events[1] as Extract<AssistantEvent, { type: 'assistant.tool_call' }>).call.purpose).toBe('拉取书库列表，便于选择引用或限定范围。')
  })
})

describe('local tool answers', () => {
  it('a tool that fails without a message answers "tool_error"; bad input answers its check', async () => {
    const evidence = createEvidenceStore()
    const f = fakeHost()
    const handle = startEngineRun(
      {
        engine: 'claude_code', kind: 'reader', locale: 'en-US', evidence,
        payload: async () => '{}',
        localTools: async () => ({
          quiet: { description: '', inputSchema: z.object({}), execute: async () => Promise.reject(new Error('')) },
          strict: { description: '', inputSchema: z.object({ n: z.number() }), execute: async () => 1 },
        }),
        citations: () => readerCitations(evidence, 'b1'),
      },
      () => undefined,
      f.host,
    )
    await started(f)
    const emit = f.emitTo('claude-code://11111111-2222-4333-8444-555555555555')
    emit(line({ type: 'assistant.tool_call', call: { callId: 'a', tool: 'quiet', args: {} } }))
    emit(line({ type: 'assistant.tool_call', call: { callId: 'b', tool: 'strict', args: { n: 'x' } } }))
    emit({ done: true })
    await handle.done
    const sent = f.calls.filter(([c]) => c === 'claude_code_bridge_send').map(([, a]) => JSON.parse(String(a.message)))
    expect(sent[0]).toEqual({ type: 'tool_result', callId: 'a', ok: false, error: 'tool_error' })
    expect(sent[1].ok).toBe(false)
    expect(sent[1].error).not.toBe('tool_error')
  })
})
