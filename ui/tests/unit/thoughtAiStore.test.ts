import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import type { ThoughtAssistantRequest } from '../../src/services/assistant/agent/thoughtPrompt'
import type { AssistantEventHandler, RunHandle } from '../../src/services/assistant/agent/types'
import { defineThoughtAiStore, type ThoughtAiDeps } from '../../src/assistant/thought/thoughtAiStore'
import type { ChatSessionView, ChatTurnView } from '../../src/services/types'

interface FakeRun {
  via: string
  request: ThoughtAssistantRequest
  emit: AssistantEventHandler
  finish(): void
}

let counter = 0
function harness() {
  const sessions = new Map<string, { session: ChatSessionView; turns: ChatTurnView[] }>()
  const tracked: [string, Record<string, unknown>][] = []
  const compressed: { kind: string; llm: unknown }[] = []
  const titled: { kind: string; llm: unknown }[] = []
  const runs: FakeRun[] = []
  const start = (via: string) => (request: ThoughtAssistantRequest, emit: AssistantEventHandler): RunHandle => {
    let finish = () => undefined as void
    const done = new Promise<void>((res) => (finish = res))
    runs.push({ via, request, emit, finish })
    return { id: `r${runs.length}`, done, cancel: () => finish() }
  }
  const deps: ThoughtAiDeps = {
    chat: {
      listSessions: async ({ kind }) => [...sessions.values()].map((e) => e.session).filter((s) => s.kind === kind),
      createSession: async ({ kind, engine }) => {
        const s = { id: `s${++counter}`, kind, engine: engine ?? 'zinth', bookId: null, title: '', summary: '', lastCompactedTurnId: null, createdAt: 1, updatedAt: 1, lastOpenedAt: 1 }
        sessions.set(s.id, { session: s, turns: [] })
        return s
      },
      getSession: async (id) => ({ session: sessions.get(id)!.session, turns: [...sessions.get(id)!.turns] }),
      touchSession: async () => undefined,
      setSessionTitle: async () => undefined,
      setSessionEngine: async () => undefined,
      setSessionSummary: async () => undefined,
      upsertTurn: async ({ sessionId, turnId, createdAt, payload }) => {
        const e = sessions.get(sessionId)!
        const row = { id: turnId, sessionId, createdAt, payload: JSON.parse(JSON.stringify(payload)) }
        const i = e.turns.findIndex((t) => t.id === turnId)
        if (i >= 0) e.turns[i] = row
        else e.turns.push(row)
      },
      deleteSession: async (id) => void sessions.delete(id),
      clearSessions: async () => sessions.clear(),
    },
    summary: {
      suggestTitle: async (a) => (titled.push({ kind: a.kind, llm: a.llm }), ''),
      compress: async (a) => (compressed.push(a), { summary: 'compacted', prefs: [], events: [], tasks: [] }),
    },
    agent: {
      runThoughtAssistant: start('hosted') as never,
      runClaudeCodeThoughtAssistant: start('claude_code') as never,
      runCodexThoughtAssistant: start('codex') as never,
    },
    settings: () => ({
      ready: true, load: async () => undefined, assistantEngine: null, assistantModel: null, claudeCode: null,
      aiEndpoint: { baseUrl: 'http://own/v1', model: 'gpt' }, vectorEndpoint: null,
    }),
    hosted: () => ({
      load: async () => undefined, isLoggedIn: () => false, apiBaseUrl: () => '', modelOptions: () => [],
      getAiToken: async () => '', logout: async () => undefined,
    }),
    locale: () => 'en-US',
    track: (name, payload) => void tracked.push([name, payload]),
    refreshAnnotations: () => {
      throw new Error('the thought store never reloads annotations')
    },
  }
  const store = defineThoughtAiStore(`thoughtAi${++counter}`, () => deps)()
  const tick = () => new Promise((r) => setTimeout(r, 0))
  async function answer(q: string) {
    const asking = store.ask(q)
    const n = runs.length
    while (runs.length === n) await tick()
    runs.at(-1)!.emit({ type: 'assistant.final', answerMarkdown: `a-${q}`, actions: [{ type: 'save_as_idea' }] })
    runs.at(-1)!.finish()
    await asking
  }
  return { store, sessions, runs, tracked, compressed, titled, answer, tick }
}

beforeEach(() => setActivePinia(createPinia()))

describe('thought assistant store', () => {
  it('asks with the task "overview" over the empty scope and stores thought turns', async () => {
    const h = harness()
    await h.store.ask('no scope')
    expect([h.store.status, h.store.error]).toEqual(['error', 'missing_thought_scope'])
    h.store.setScope({})
    await h.answer('What did I read?')
    const run = h.runs[0]
    expect(run.via).toBe('hosted')
    expect(run.request).toMatchObject({ scope: {}, question: 'What did I read?', task: 'overview', locale: 'en-US' })
    expect(run.request).not.toHaveProperty('mode')
    const stored = h.sessions.get(h.store.activeSessionId!)!
    expect(stored.session.kind).toBe('thought')
    expect(stored.turns[0].payload).toMatchObject({ v: 1, kind: 'thought', turn: { task: 'overview', status: 'done' } })
    expect(stored.turns[0].payload).not.toHaveProperty('turn.mode')
    expect(h.tracked.map(([n]) => n)).toEqual(['thought_ai_start', 'thought_ai_final'])
    expect(h.tracked[0][1]).toEqual({ task: 'overview' })
    // A reopened session shows the same turns.
    const id = h.store.activeSessionId!
    await h.store.newSession()
    await h.store.openSession(id)
    expect(h.store.turns.map((t) => [t.question, t.task, t.assistant.answerMarkdown])).toEqual([['What did I read?', 'overview', 'a-What did I read?']])
  })

  it('a slash command on Claude Code leaves the status; usage events are ignored', async () => {
    const h = harness()
    h.store.setScope({})
    await h.store.newSession()
    h.store.setEngine('claude_code')
    await h.store.ask('/compact')
    expect([h.store.status, h.store.error]).toEqual(['idle', 'claude_code_cli_slash_not_supported'])
    const asking = h.store.ask('hi')
    while (!h.runs.length) await h.tick()
    h.runs[0].emit({ type: 'assistant.usage', usage: { percentage: 40 } })
    expect(h.runs[0].via).toBe('claude_code')
    expect(h.store.status).toBe('streaming')
    h.runs[0].emit({ type: 'assistant.error', message: 'boom' })
    h.runs[0].finish()
    await asking
    expect([h.store.status, h.store.error]).toEqual(['error', 'boom'])
  })

  it('signed out, titles and compaction use the own endpoint the conversation runs on', async () => {
    const h = harness()
    h.store.setScope({})
    for (let i = 1; i <= 11; i++) await h.answer(`q${i}`)
    expect(h.runs.every((r) => r.via === 'hosted')).toBe(true)
    expect(h.titled).toEqual([{ kind: 'thought', llm: { baseUrl: 'http://own/v1', model: 'gpt' } }])
    expect(h.compressed.map((c) => c.llm)).toEqual([{ baseUrl: 'http://own/v1', model: 'gpt' }])
    expect(h.runs.at(-1)!.request.sessionSummary).toBe('compacted')
  })

  it('compacts the summary on Claude Code once 10 turns are finished', async () => {
    const h = harness()
    h.store.setScope({})
    await h.store.newSession()
    h.store.setEngine('claude_code')
    for (let i = 1; i <= 10; i++) await h.answer(`q${i}`)
    expect(h.compressed).toHaveLength(0)
    await h.answer('q11')
    expect(h.compressed.map((c) => c.kind)).toEqual(['thought'])
    expect(h.compressed[0].llm).toMatchObject({ baseUrl: 'http://own/v1', model: 'gpt' })
    expect(h.runs.at(-1)!.request.sessionSummary).toBe('compacted')
  })
})
