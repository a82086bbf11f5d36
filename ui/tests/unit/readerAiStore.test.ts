import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import type { AssistantEventHandler, ReaderAssistantRequest, RunHandle } from '../../src/services/assistant/agent/types'
import { ENDED_WITHOUT_ANSWER } from '../../src/assistant/assistantStore'
import { defineReaderAiStore, type ReaderAiDeps } from '../../src/assistant/reader/readerAiStore'
import { restoreTurns } from '../../src/assistant/turns/turnModel'
import type { ChatSessionView, ChatTurnView } from '../../src/services/types'

interface FakeRun {
  request: ReaderAssistantRequest
  emit: AssistantEventHandler
  options: Record<string, unknown>
  finish(err?: unknown): void
  canceled: boolean
}

let counter = 0
function harness(opts: { loggedIn?: boolean; aiEndpoint?: Record<string, string> | null; summary?: ReaderAiDeps['summary']; loading?: boolean; broken?: 'agent' | 'start' } = {}) {
  let broken = opts.broken
  const summaries: unknown[] = []
  const sessions = new Map<string, { session: ChatSessionView; turns: ChatTurnView[] }>()
  const writes: { turnId: string; status: unknown }[] = []
  const logouts: string[] = []
  const tracked: string[] = []
  const runs: FakeRun[] = []
  const startRun = (request: ReaderAssistantRequest, emit: AssistantEventHandler, options: Record<string, unknown>): RunHandle => {
    if (broken === 'start') throw new Error('Importing a module script failed.')
    let finish: (err?: unknown) => void = () => undefined
    const done = new Promise<void>((res, rej) => (finish = (err) => (err ? rej(err) : res())))
    const run: FakeRun = { request, emit, options, finish, canceled: false }
    runs.push(run)
    return { id: `r${runs.length}`, done, cancel: () => ((run.canceled = true), finish(new DOMException('Aborted', 'AbortError'))) }
  }
  const deps: ReaderAiDeps = {
    chat: {
      // Most recently opened first, as the back end lists them.
      listSessions: async ({ kind, bookId, limit }) =>
        [...sessions.values()]
          .map((e) => e.session)
          .filter((s) => s.kind === kind && (!bookId || s.bookId === bookId))
          .sort((a, b) => b.lastOpenedAt - a.lastOpenedAt)
          .slice(0, limit ?? 80),
      createSession: async ({ kind, title, engine, bookId }) => {
        const s = { id: `s${++counter}`, kind, engine: engine ?? 'zinth', bookId: bookId ?? null, title: title ?? '', summary: '', lastCompactedTurnId: null, createdAt: 1, updatedAt: 1, lastOpenedAt: ++counter }
        sessions.set(s.id, { session: s, turns: [] })
        return s
      },
      getSession: async (id) => {
        const e = sessions.get(id)
        if (!e) throw new Error('not_found')
        return { session: e.session, turns: [...e.turns] }
      },
      touchSession: async (id) => void (sessions.get(id)!.session.lastOpenedAt = ++counter),
      setSessionTitle: async (id, title) => void (sessions.get(id)!.session.title = title),
      setSessionEngine: async () => undefined,
      setSessionSummary: async (a) => void summaries.push(a),
      // Writes finish out of order, as on the back end's pool threads, unless the store queues them.
      upsertTurn: async ({ sessionId, turnId, createdAt, payload }) => {
        await new Promise((r) => setTimeout(r, (payload as { turn: { status: string } }).turn.status === 'running' ? 20 : 0))
        const e = sessions.get(sessionId)!
        writes.push({ turnId, status: (payload as { turn: { status: string } }).turn.status })
        const i = e.turns.findIndex((t) => t.id === turnId)
        const row = { id: turnId, sessionId, createdAt, payload: JSON.parse(JSON.stringify(payload)) }
        if (i >= 0) e.turns[i] = row
        else e.turns.push(row)
      },
      deleteSession: async (id) => void sessions.delete(id),
      clearSessions: async () => sessions.clear(),
    },
    summary: opts.summary ?? { suggestTitle: async () => '', compress: async () => ({ summary: '', prefs: [], events: [], tasks: [] }) },
    agent: { runReaderAssistant: startRun as never, runClaudeCodeReaderAssistant: startRun as never, runCodexReaderAssistant: startRun as never },
    settings: () => ({
      ready: true, load: async () => undefined, assistantEngine: null, assistantModel: 'chat-a', claudeCode: null,
      aiEndpoint: opts.aiEndpoint === undefined ? null : opts.aiEndpoint, vectorEndpoint: { baseUrl: 'http://v', model: 'e' },
    }),
    hosted: () => ({
      load: async () => undefined,
      isLoggedIn: () => opts.loggedIn === true,
      apiBaseUrl: () => 'https://svc.test',
      modelOptions: () => [{ label: 'chat-b', value: 'chat-b' }, { label: 'chat-a', value: 'chat-a' }],
      getAiToken: async () => 'ai-token',
      logout: async (reason) => void logouts.push(reason),
    }),
    locale: () => 'en-US',
    track: (name) => void tracked.push(name),
    refreshAnnotations: () => undefined,
  }
  if (broken === 'agent') {
    const { agent } = deps
    Object.defineProperty(deps, 'agent', { get: () => (broken === 'agent' ? Promise.reject(new Error('Importing a module script failed.')) : agent) })
  }
  // As in the application, where their code loads on first use: each read hands a promise.
  if (opts.loading) {
    const { summary, agent } = deps
    const later = <T,>(value: T) => new Promise<T>((r) => setTimeout(() => r(value), 0))
    Object.defineProperties(deps, { summary: { get: () => later(summary) }, agent: { get: () => later(agent) } })
  }
  const useStore = defineReaderAiStore(`readerAi${++counter}`, () => deps)
  const store = useStore()
  store.setScope({ bookId: 'b1', fullBook: true })
  const tick = () => new Promise((r) => setTimeout(r, 0))
  return { store, runs, sessions, writes, logouts, tracked, tick, summaries, brokenFixed: () => void (broken = undefined) }
}

/** Asks `q` and answers it with "a-" and the question. */
async function answered(h: ReturnType<typeof harness>, q: string): Promise<void> {
  const asking = h.store.ask(q)
  const n = h.runs.length
  while (h.runs.length === n) await h.tick()
  h.runs.at(-1)!.emit({ type: 'assistant.final', answerMarkdown: `a-${q}` })
  h.runs.at(-1)!.finish()
  await asking
}

beforeEach(() => setActivePinia(createPinia()))

describe('reader assistant store', () => {
  it('streams into the work log, answers on the final event, stores running then done in that order', async () => {
    const h = harness({ loggedIn: true })
    const asking = h.store.ask('What happens?', { mode: 'custom' })
    while (!h.runs.length) await h.tick()
    const run = h.runs[0]
    expect(run.options).toMatchObject({ baseUrl: 'https://svc.test/api/v1/ai', apiKey: 'ai-token', model: 'chat-a', requireClientSignature: true })
    run.emit({ type: 'assistant.tool_call', call: { callId: 'c1', tool: 'vector_search_chapter', args: {}, purpose: 'p' } })
    run.emit({ type: 'assistant.delta', delta: 'Hel' })
    run.emit({ type: 'assistant.delta', delta: 'lo' })
    run.emit({ type: 'assistant.tool_result', result: { callId: 'unknown', tool: 'vector_search_chapter', ok: true, result: 'x'.repeat(300) } })
    const turn = h.store.turns[0]
    expect(turn.assistant.answerMarkdown).toBe('')
    expect(turn.timeline.map((s) => (s.type === 'note' ? s.text : s.status))).toEqual(['ok', 'Hello'])
    expect((turn.timeline[0] as { resultPreview: string }).resultPreview).toBe(`${'x'.repeat(260)}…`)
    run.emit({ type: 'assistant.final', answerMarkdown: 'Answer', citations: [{ type: 'book' }] })
    run.finish()
    await asking
    expect(h.store.status).toBe('idle')
    expect(h.store.turns[0]).toMatchObject({ status: 'done', assistant: { answerMarkdown: 'Answer', keyPoints: [] } })
    await h.store.writesIdle(h.store.activeSessionId!)
    expect(h.writes.map((w) => w.status)).toEqual(['running', 'done'])
    const stored = h.sessions.get(h.store.activeSessionId!)!
    expect(stored.turns[0].payload).toMatchObject({ v: 1, kind: 'reader', turn: { status: 'done', mode: 'custom' } })
    expect(stored.session.title).toBe('What happens?')
    expect(h.tracked).toEqual(['reader_ai_start', 'reader_ai_tool_call', 'reader_ai_final'])
  })

  it('a burst of deltas reaches the turn in few updates and in order; Stop keeps what arrived before it', async () => {
    const h = harness({ loggedIn: true })
    const asking = h.store.ask('Q')
    while (!h.runs.length) await h.tick()
    let updates = 0
    const stop = h.store.$subscribe(() => void updates++)
    for (let i = 0; i < 500; i++) h.runs[0].emit({ type: 'assistant.delta', delta: `${i % 10}` })
    h.runs[0].emit({ type: 'assistant.tool_call', call: { callId: 'c', tool: 't', args: {} } })
    // Both arrive within the frame after the tool call's update and are still pending at the Stop.
    h.runs[0].emit({ type: 'assistant.delta', delta: 'x' })
    h.runs[0].emit({ type: 'assistant.delta', delta: ' late' })
    const before = updates
    h.store.cancel()
    expect(before).toBeLessThan(10)
    stop()
    h.runs[0].emit({ type: 'assistant.delta', delta: ' after the stop' })
    await asking
    await new Promise((r) => setTimeout(r, 30))
    const turn = h.store.turns[0]
    expect(turn.timeline.map((s) => (s.type === 'note' ? s.text : s.type))).toEqual(['0123456789'.repeat(50), 'tool', 'x late'])
    expect(turn.status).toBe('canceled')
    expect(turn.assistant.answerMarkdown).toBe(`${'0123456789'.repeat(50)}\nx late`)
  })

  it('Stop is a cancel: no error, the text so far kept as the answer and stored as canceled, later events dropped', async () => {
    const h = harness({ loggedIn: true })
    const asking = h.store.ask('Q')
    while (!h.runs.length) await h.tick()
    h.runs[0].emit({ type: 'assistant.delta', delta: '[PLAN] look it up\nThe ferry ran ' })
    h.runs[0].emit({ type: 'assistant.delta', delta: 'twice' })
    h.store.cancel()
    h.runs[0].emit({ type: 'assistant.error', message: 'late failure' })
    h.runs[0].emit({ type: 'assistant.delta', delta: 'late' })
    await asking
    expect(h.store.status).toBe('idle')
    expect(h.store.error).toBeNull()
    expect(h.store.turns[0]).toMatchObject({ status: 'canceled', error: null, assistant: { answerMarkdown: 'The ferry ran twice' } })
    expect(h.tracked).not.toContain('reader_ai_error')
    const id = h.store.activeSessionId!
    await h.store.writesIdle(id)
    expect(h.writes.map((w) => w.status)).toEqual(['running', 'canceled'])
    // Reopened, the stopped turn reads back as it was shown.
    const shown = JSON.parse(JSON.stringify(h.store.turns))
    await h.store.newSession()
    await h.store.openSession(id)
    expect(JSON.parse(JSON.stringify(h.store.turns))).toEqual(shown)
  })

  it('a run that cannot start fails its turn with a readable text and frees the input', async () => {
    for (const broken of ['agent', 'start'] as const) {
      const h = harness({ loggedIn: true, broken })
      await h.store.ask('Q')
      expect([h.store.status, h.store.streaming, h.store.error, h.store.turns[0].status, h.store.turns[0].error]).toEqual([
        'error', false, 'Importing a module script failed.', 'error', 'Importing a module script failed.',
      ])
      // The next question runs.
      h.brokenFixed()
      const asking = h.store.ask('again')
      while (!h.runs.length) await h.tick()
      h.runs[0].emit({ type: 'assistant.final', answerMarkdown: 'A' })
      h.runs[0].finish()
      await asking
      expect(h.store.turns.map((t) => t.status)).toEqual(['error', 'done'])
    }
  })

  it('a new question cancels the previous run; only the new run counts', async () => {
    const h = harness({ loggedIn: true })
    const first = h.store.ask('one')
    while (h.runs.length < 1) await h.tick()
    const second = h.store.ask('two')
    while (h.runs.length < 2) await h.tick()
    expect(h.runs[0].canceled).toBe(true)
    h.runs[0].emit({ type: 'assistant.final', answerMarkdown: 'stale' })
    h.runs[1].emit({ type: 'assistant.final', answerMarkdown: 'fresh' })
    h.runs[1].finish()
    await Promise.all([first, second])
    expect(h.store.turns.map((t) => [t.status, t.assistant.answerMarkdown])).toEqual([['canceled', ''], ['done', 'fresh']])
    expect(h.runs[1].request.history).toEqual([])
  })

  it("a question asked while a view's start is still creating the session runs in that session", async () => {
    const h = harness({ loggedIn: true })
    const starting = h.store.startSessions()
    const asking = h.store.ask('early')
    while (!h.runs.length) await h.tick()
    await starting
    h.runs[0].emit({ type: 'assistant.final', answerMarkdown: 'kept' })
    h.runs[0].finish()
    await asking
    expect(h.sessions.size).toBe(1)
    expect(h.runs[0].canceled).toBe(false)
    expect(h.store.turns.map((t) => [t.question, t.status])).toEqual([['early', 'done']])
    // A second view's start keeps the session in use.
    await h.store.startSessions()
    expect([h.sessions.size, h.store.turns.length]).toEqual([1, 1])
  })

  it("the panel opens the open book's most recent session, else a new one for it; the list shows them all", async () => {
    const h = harness({ loggedIn: true })
    const answer = (q: string) => answered(h, q)
    const open = async (bookId: string) => {
      h.store.setScope({ bookId, fullBook: true })
      await h.store.startSessions()
    }
    await open('A')
    await answer('about A')
    const inA = h.store.activeSessionId!
    expect(h.sessions.get(inA)!.session.bookId).toBe('A')

    await open('B')
    expect(h.store.activeSessionId).not.toBe(inA)
    expect(h.store.turns).toEqual([])
    await answer('about B')
    expect(h.runs.at(-1)!.request).toMatchObject({ scope: { bookId: 'B' }, history: [] })
    const inB = h.store.activeSessionId!
    expect(h.sessions.get(inB)!.session.bookId).toBe('B')

    // Back in A: its own session, not the most recent one (B's); the list shows both.
    await open('A')
    expect([h.store.activeSessionId, h.store.turns.map((t) => t.question)]).toEqual([inA, ['about A']])
    expect(h.store.sessions.map((s) => s.id).sort()).toEqual([inA, inB].sort())
    // A session picked from the list is where the next question goes.
    await h.store.openSession(inB)
    await answer('picked')
    expect([h.store.activeSessionId, h.store.turns.map((t) => t.question)]).toEqual([inB, ['about B', 'picked']])
  })

  it('a run that ends without final or error fails its turn with a clear code', async () => {
    const h = harness({ loggedIn: true })
    const asking = h.store.ask('Q')
    while (!h.runs.length) await h.tick()
    h.runs[0].finish()
    await asking
    expect([h.store.status, h.store.error, h.store.turns[0].status, h.store.turns[0].error]).toEqual([
      'error', ENDED_WITHOUT_ANSWER, 'error', ENDED_WITHOUT_ANSWER,
    ])
  })

  it('invalid_token in any case signs out; not signed in uses the own endpoint, else "zinth_not_logged_in"', async () => {
    const h = harness({ loggedIn: true })
    const asking = h.store.ask('Q')
    while (!h.runs.length) await h.tick()
    h.runs[0].emit({ type: 'assistant.error', message: ' Invalid_Token ' })
    h.runs[0].finish()
    await asking
    expect(h.logouts).toEqual(['invalid'])
    expect(h.store.turns[0].status).toBe('error')

    const own = harness({ aiEndpoint: { baseUrl: ' http://127.0.0.1:5/v1 ', model: 'local-m', apiKey: 'k' } })
    const ownAsk = own.store.ask('Q')
    while (!own.runs.length) await own.tick()
    expect(own.runs[0].options).toEqual({
      baseUrl: 'http://127.0.0.1:5/v1', apiKey: 'k', model: 'local-m', vectorEndpoint: { baseUrl: 'http://v', model: 'e' }, requireClientSignature: false,
    })
    own.runs[0].emit({ type: 'assistant.final', answerMarkdown: 'A' })
    own.runs[0].finish()
    await ownAsk

    const none = harness()
    await none.store.ask('Q')
    expect(none.runs).toHaveLength(0)
    expect([none.store.error, none.store.turns[0].status]).toEqual(['zinth_not_logged_in', 'error'])
    expect(none.tracked).not.toContain('reader_ai_start')
  })

  it('sends the last 6 finished turns as history and reopens a session with the same turns', async () => {
    const h = harness({ loggedIn: true })
    for (let i = 0; i < 8; i++) {
      const asking = h.store.ask(`q${i}`)
      while (h.runs.length < i + 1) await h.tick()
      h.runs[i].emit({ type: 'assistant.final', answerMarkdown: `[PLAN] p\na${i}` })
      h.runs[i].finish()
      await asking
    }
    const last = h.runs[7].request.history
    expect(last).toHaveLength(12)
    expect(last.slice(0, 2)).toEqual([{ role: 'user', content: 'q1' }, { role: 'assistant', content: 'a1' }])
    const id = h.store.activeSessionId!
    await h.store.writesIdle(id)
    const before = JSON.parse(JSON.stringify(h.store.turns))
    await h.store.newSession()
    expect(h.store.turns).toEqual([])
    await h.store.openSession(id)
    expect(JSON.parse(JSON.stringify(h.store.turns))).toEqual(before)
  })
})

describe('restoring stored turns', () => {
  it('running reads back as canceled; foreign or broken payloads are skipped; notes merge', () => {
    const turn = (over: Record<string, unknown>) => ({ v: 1, kind: 'reader', turn: { id: 't', createdAt: 5, question: 'q', status: 'done', ...over } })
    const out = restoreTurns('reader', [
      turn({ id: 'b', createdAt: 9, status: 'running', imageAttachments: [1], anchorSelection: 'x', assistant: { keyPoints: ['k', 2], followUps: 'no' } }),
      turn({
        id: 'a',
        timeline: [
          { type: 'note', text: 'one', createdAt: 1, updatedAt: 2 },
          { type: 'note', text: 'two', updatedAt: 7 },
          { type: 'note', text: ' three', updatedAt: 3 },
          { type: 'tool', callId: 'c', tool: 'x', status: 'ok' },
          { type: 'tool', tool: 'no call id' },
          { type: 'other' },
        ],
      }),
      { v: 1, kind: 'thought', turn: { id: 'x', createdAt: 1 } },
      turn({ id: 'y', createdAt: '5' }),
      { v: 2, kind: 'reader', turn: { id: 'z', createdAt: 1 } },
    ])
    expect(out.map((t) => t.id)).toEqual(['a', 'b'])
    expect(out[1]).toMatchObject({ status: 'canceled', anchorSelection: null, assistant: { keyPoints: ['k'], followUps: [] } })
    expect(out[1]).not.toHaveProperty('imageAttachments')
    expect(out[0].timeline.map((s) => (s.type === 'note' ? [s.text, s.updatedAt] : s.type))).toEqual([['one\ntwo three', 7], 'tool'])
  })

  it.each([false, true])('titles a session with the model beside the question and compacts only on the hosted engine (agents and summaries loading: %s)', async (loading) => {
    const asked: { kind: string; newTurns?: { turnId: string }[]; llm: unknown }[] = []
    let release: () => void = () => undefined
    const slowTitle = new Promise<void>((r) => (release = r))
    const h = harness({
      loggedIn: true,
      loading,
      aiEndpoint: { baseUrl: 'http://own', model: 'gpt' },
      summary: {
        suggestTitle: async (a) => (asked.push(a), await slowTitle, 'Model title'),
        compress: async (a) => (asked.push(a), { summary: `sum${asked.length}`, prefs: [], events: [], tasks: [] }),
      },
    })
    const answer = (q: string) => answered(h, q)
    // The slow title never holds up the first run.
    await answer('q1')
    release()
    await h.tick()
    await h.tick()
    expect(h.store.sessions[0].title).toBe('Model title')
    for (let i = 2; i <= 10; i++) await answer(`q${i}`)
    expect(asked.filter((a) => a.newTurns)).toHaveLength(0)
    await answer('q11')
    const compressions = asked.filter((a) => a.newTurns)
    expect(compressions.map((a) => a.newTurns!.length)).toEqual([4])
    expect(h.runs.at(-1)!.request.sessionSummary).toBe(compressions.length ? 'sum2' : '')
    expect(h.summaries).toHaveLength(1)
    await answer('q12')
    expect(asked.filter((a) => a.newTurns)).toHaveLength(1)
    // A coding-agent engine sends the stored summary unchanged.
    h.store.setEngine('claude_code')
    await answer('q13')
    await answer('q14')
    expect(asked.filter((a) => a.newTurns)).toHaveLength(1)
    expect(h.runs.at(-1)!.request.sessionSummary).toBe('sum2')
  })
})
