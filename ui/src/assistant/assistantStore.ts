// An assistant's state, defined once for the reader's and the thought
// assistant's kinds: its chat sessions, the open session's turns, the run in
// progress and the requests sent to the engines.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { EndpointSettings } from '../services/settingsRecord'
import type { ChatSessionView, ChatTurnView } from '../services/types'
import type { AgentRunOptions } from '../services/assistant/agent/agentRun'
import { answerText } from '../services/assistant/agent/answerCleanup'
import type { AssistantEvent, AssistantEventHandler, ContextItem, HistoryMessage, ReaderAssistantRequest, RunHandle } from '../services/assistant/agent/types'
import type { HostedAccess } from '../services/assistant/hostedAccess'
import { pickHostedModel } from '../services/assistant/hostedModels'
import { applyTurnEvent, emptyAssistant, newId, restoreTurns, stoppedTurn, turnPayload, type AnchorSelection, type AssistantTurn } from './turns/turnModel'
import { createDeltaBatcher } from './turns/deltaBatcher'
import { createWriteChain } from './turns/writeChain'
import type { CompressionResult, CompressionTurn, SummaryLlm } from '../services/assistant/summary/conversationSummary'
import { ownEndpointLlm, summaryLlm, turnsToCompact } from '../services/assistant/summary/compaction'
import { normalizeClaudeModel, normalizeEngine, questionTitle, signsOut, type EngineId } from './reader/engines'

export type AssistantStatus = 'idle' | 'streaming' | 'error'

export interface ChatService {
  listSessions(a: { kind: string; query?: string; limit?: number; bookId?: string }): Promise<ChatSessionView[]>
  createSession(a: { kind: string; title?: string; engine?: string; bookId?: string }): Promise<ChatSessionView>
  getSession(id: string): Promise<{ session: ChatSessionView; turns: ChatTurnView[] }>
  touchSession(id: string): Promise<void>
  setSessionTitle(id: string, title: string): Promise<void>
  setSessionEngine(id: string, engine: string): Promise<void>
  setSessionSummary(a: { sessionId: string; summary: string; lastCompactedTurnId?: string | null }): Promise<void>
  upsertTurn(a: { sessionId: string; turnId: string; createdAt: number; payload: unknown }): Promise<void>
  deleteSession(id: string): Promise<void>
  clearSessions(kind: string): Promise<void>
}

/** What differs between the assistants built by this factory: the reader's and the thought assistant's. */
export interface AssistantKindProfile<S, A> {
  kind: 'reader' | 'thought'
  missingScope: string
  failedRun: string
  /** A slash command on Claude Code also puts the store into "error". */
  slashSetsError: boolean
  /** Compacts the summary under every engine, not only the hosted one. */
  compactsOnEveryEngine: boolean
  /** Keeps the coding agents' context usage and reloads annotations after answers that wrote notes. */
  readerExtras: boolean
  /** The book whose sessions a view of this scope opens (the reader's open book); null for any session. */
  bookOf(scope: S | null): string | null
  /** The request and the turn's own members (mode and anchor, or task). */
  build(
    scope: S,
    base: Omit<ReaderAssistantRequest, 'scope' | 'mode'>,
    options: AskOptions,
  ): { request: unknown; turn: Partial<AssistantTurn>; startPayload: Record<string, unknown> }
  runs(agent: A): {
    hosted(r: unknown, on: AssistantEventHandler, o: AgentRunOptions): RunHandle
    claudeCode(r: unknown, on: AssistantEventHandler, o: Record<string, unknown>): RunHandle
    codex(r: unknown, on: AssistantEventHandler, o: Record<string, unknown>): RunHandle
  }
}

export interface SettingsView {
  ready: boolean
  load(): Promise<void>
  assistantEngine: string | null
  assistantModel: string | null
  claudeCode: { cliPath?: string; thinkingBudget?: string } | null
  aiEndpoint: EndpointSettings | null
  vectorEndpoint: EndpointSettings | null
}

export interface SummaryService {
  suggestTitle(a: { kind: string; llm: SummaryLlm; firstUserMessage: string }): Promise<string>
  compress(a: { kind: string; llm: SummaryLlm; previousSummary: string; newTurns: CompressionTurn[] }): Promise<CompressionResult>
}

export interface AssistantDeps<A> {
  chat: ChatService
  /** The summaries and the agents, or their promise while their code loads. */
  summary: SummaryService | Promise<SummaryService>
  agent: A | Promise<A>
  settings(): SettingsView
  hosted(): HostedAccess
  locale(): string
  track(name: string, payload: Record<string, unknown>): void
  refreshAnnotations(): void
}

export interface AskOptions {
  mode?: string
  task?: string
  contexts?: ContextItem[]
  imageAttachments?: unknown[]
  anchorSelection?: AnchorSelection | null
}

const HISTORY_TURNS = 6
export const ENDED_WITHOUT_ANSWER = 'agent_ended_without_answer'

const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''
const errorMessageOf = (err: unknown, fallback: string) =>
  err instanceof Error && nonBlank(err.message) ? err.message : typeof err === 'string' && nonBlank(err) ? err : fallback

interface Run {
  handle: RunHandle | null
  /** The session's title job, started once the run has answered (it loads the AI library). */
  titleJob: (() => void) | null
  turnId: string
  startedAt: number
  deltas: ReturnType<typeof createDeltaBatcher>
}

export function defineAssistantStore<S, A>(id: string, deps: () => AssistantDeps<A>, profile: AssistantKindProfile<S, A>) {
  const KIND = profile.kind
  const FAILED_RUN = profile.failedRun
  return defineStore(id, () => {
    const status = ref<AssistantStatus>('idle')
    const error = ref<string | null>(null)
    const scope = shallowRef<S | null>(null)
    const engine = ref<EngineId>('zinth')
    const contextUsagePercent = ref<number | null>(null)
    const contextWindowTokens = ref<number | null>(null)
    const turns = shallowRef<AssistantTurn[]>([])
    const sessions = ref<ChatSessionView[]>([])
    const sessionsLoading = ref(false)
    const activeSessionId = ref<string | null>(null)
    const activeSession = computed(() => sessions.value.find((s) => s.id === activeSessionId.value) ?? null)
    const streaming = computed(() => status.value === 'streaming')

    let current: Run | null = null
    // The book of the open session, as it was recorded when the session was made.
    let activeBookId: string | null = null
    let summary = ''
    let lastCompactedTurnId: string | null = null
    const titling = new Set<string>()
    const writes = createWriteChain()

    const d = () => deps()
    const track = (name: string, payload: Record<string, unknown>) => {
      try {
        d().track(name, payload)
      } catch {
        /* recording never disturbs the assistant */
      }
    }

    function replaceTurn(next: AssistantTurn): void {
      const i = turns.value.findIndex((t) => t.id === next.id)
      if (i < 0) return
      // A new list each time: views and computed values see every change.
      const list = turns.value.slice()
      list[i] = next
      turns.value = list
    }
    const findTurn = (turnId: string) => turns.value.find((t) => t.id === turnId) ?? null

    function storeTurn(turn: AssistantTurn): void {
      const sessionId = activeSessionId.value
      if (!sessionId) return
      const payload = turnPayload(KIND, turn)
      void writes.enqueue(sessionId, () =>
        d().chat.upsertTurn({ sessionId, turnId: turn.id, createdAt: turn.createdAt, payload }),
      )
    }

    async function refreshSessions(query = ''): Promise<void> {
      sessionsLoading.value = true
      try {
        const q = query.trim()
        sessions.value = await d().chat.listSessions({ kind: KIND, ...(q ? { query: q } : {}), limit: 80 })
      } finally {
        sessionsLoading.value = false
      }
    }

    async function openSession(sessionId: string): Promise<void> {
      if (!sessionId) return
      cancel()
      // Its turns as last shown: the writes still queued for it land first.
      await writes.idle(sessionId)
      const loaded = await d().chat.getSession(sessionId)
      activeSessionId.value = loaded.session.id
      activeBookId = loaded.session.bookId ?? null
      engine.value = normalizeEngine(loaded.session.engine)
      summary = loaded.session.summary ?? ''
      lastCompactedTurnId = loaded.session.lastCompactedTurnId ?? null
      turns.value = restoreTurns(KIND, loaded.turns.map((t) => t.payload))
      status.value = 'idle'
      error.value = null
      void d()
        .chat.touchSession(sessionId)
        .catch(() => undefined)
        .then(() => refreshSessions())
        .catch(() => undefined)
    }

    async function loadSettings(): Promise<SettingsView> {
      const s = d().settings()
      if (!s.ready) await s.load()
      return s
    }

    async function newSession(): Promise<void> {
      cancel()
      const s = await loadSettings()
      const wanted = normalizeEngine(s.assistantEngine)
      const chosen = engine.value === 'zinth' && wanted !== 'zinth' ? wanted : engine.value
      const book = profile.bookOf(scope.value)
      const created = await d().chat.createSession({ kind: KIND, title: '', engine: chosen, ...(book ? { bookId: book } : {}) })
      activeSessionId.value = created.id
      activeBookId = created.bookId ?? book
      engine.value = normalizeEngine(created.engine)
      summary = created.summary ?? ''
      lastCompactedTurnId = created.lastCompactedTurnId ?? null
      turns.value = []
      status.value = 'idle'
      error.value = null
      await refreshSessions().catch(() => undefined)
    }

    async function deleteSession(sessionId: string): Promise<void> {
      if (!sessionId) return
      await d().chat.deleteSession(sessionId)
      if (sessionId === activeSessionId.value) {
        activeSessionId.value = null
        await newSession()
      } else await refreshSessions()
    }

    async function clearAllSessions(): Promise<void> {
      await d().chat.clearSessions(KIND)
      activeSessionId.value = null
      await newSession()
    }

    function setScope(next: S | null): void {
      scope.value = next
    }

    function setEngine(next: string): void {
      engine.value = normalizeEngine(next)
      contextUsagePercent.value = null
      contextWindowTokens.value = null
      const sessionId = activeSessionId.value
      if (sessionId) void d().chat.setSessionEngine(sessionId, engine.value).catch(() => undefined)
    }

    function resetConversation(): void {
      cancel()
      turns.value = []
      status.value = 'idle'
      error.value = null
    }

    /**
     * Stops the run in progress: a cancel, never an error. The turn keeps the text received so far as its
     * answer and is stored as canceled; the run's later events are dropped.
     */
    function cancel(): void {
      const run = current
      if (!run) return
      // What arrived before the Stop is kept; nothing after it is.
      run.deltas.flush()
      current = null
      try {
        run.handle?.cancel()
      } catch {
        /* the run is dropped either way */
      }
      endRunTurn(run, stoppedTurn)
      if (status.value === 'streaming') status.value = 'idle'
    }

    // The session being found or created for a question or a view's start: every caller waits for the
    // same one, so a later start never replaces the session (and cancels the run) of an earlier question.
    let ensuring: Promise<string> | null = null

    function ensureSession(): Promise<string> {
      if (activeSessionId.value) return Promise.resolve(activeSessionId.value)
      ensuring ??= (async () => {
        await refreshSessions()
        const book = profile.bookOf(scope.value)
        const first = book ? (await d().chat.listSessions({ kind: KIND, bookId: book, limit: 1 }))[0] : sessions.value[0]
        if (first) await openSession(first.id)
        else await newSession()
        if (!activeSessionId.value) throw new Error('missing_chat_session')
        return activeSessionId.value
      })().finally(() => (ensuring = null))
      return ensuring
    }

    /**
     * A view's start: the session list, and the session in use, else the most recent one, else a new one. A view
     * of one book (the reader's) keeps the session in use only when it was made in that book, else opens the
     * book's most recent session or a new one for it; the list still shows every session.
     */
    async function startSessions(): Promise<void> {
      await refreshSessions()
      const book = profile.bookOf(scope.value)
      if (book && !ensuring && activeSessionId.value && activeBookId !== book) activeSessionId.value = null
      await ensureSession()
    }

    /** Titles a new session beside its first question: the model's title, else the question's start. */
    function suggestTitle(sessionId: string, question: string): void {
      const known = sessions.value.find((s) => s.id === sessionId)
      if (titling.has(sessionId) || nonBlank(known?.title)) return
      titling.add(sessionId)
      const onEngine = engine.value
      const job = async () => {
        let title = ''
        try {
          const llm = await summaryLlm(onEngine, d().settings(), d().hosted())
          if (llm) title = await (await d().summary).suggestTitle({ kind: KIND, llm, firstUserMessage: question })
        } catch {
          title = ''
        }
        if (!title.trim()) title = questionTitle(question)
        if (!title) return
        await d().chat.setSessionTitle(sessionId, title)
        await refreshSessions()
      }
      void job()
        .catch(() => undefined)
        .finally(() => titling.delete(sessionId))
    }

    /** The summary sent with a question: compacted first on the hosted engine once enough turns are done. */
    async function summaryToSend(sessionId: string, done: AssistantTurn[]): Promise<string> {
      if (engine.value !== 'zinth' && !profile.compactsOnEveryEngine) return summary
      const fresh = turnsToCompact(
        done.map((t) => ({ id: t.id, question: t.question, answerMarkdown: t.assistant.answerMarkdown })),
        lastCompactedTurnId,
      )
      if (!fresh) return summary
      try {
        const llm = await summaryLlm(engine.value, d().settings(), d().hosted())
        if (!llm) return summary
        const result = await (await d().summary).compress({ kind: KIND, llm, previousSummary: summary, newTurns: fresh })
        if (activeSessionId.value !== sessionId) return summary
        summary = result.summary
        lastCompactedTurnId = fresh[fresh.length - 1].turnId
        void d()
          .chat.setSessionSummary({ sessionId, summary, lastCompactedTurnId })
          .catch(() => undefined)
      } catch {
        /* the stored summary is sent */
      }
      return summary
    }

    function endRunTurn(run: Run, change: (t: AssistantTurn) => AssistantTurn): AssistantTurn | null {
      const turn = findTurn(run.turnId)
      if (!turn || turn.status !== 'running') return null
      const next = change(turn)
      replaceTurn(next)
      storeTurn(next)
      return next
    }

    function failRun(run: Run, message: string): void {
      status.value = 'error'
      error.value = message
      if (signsOut(message)) void d().hosted().logout('invalid').catch(() => undefined)
      endRunTurn(run, (t) => ({ ...t, status: 'error', error: message }))
      track(`${KIND}_ai_error`, { message, duration_ms: Date.now() - run.startedAt })
    }

    function applyEvent(run: Run, event: AssistantEvent): void {
      const turn = findTurn(run.turnId)
      if (!turn || turn.status !== 'running') return
      const next = applyTurnEvent(turn, event)
      if (next !== turn) replaceTurn(next)
    }

    function startTitleJob(run: Run): void {
      const job = run.titleJob
      run.titleJob = null
      job?.()
    }

    function handlerFor(run: Run): AssistantEventHandler {
      return (event: AssistantEvent) => {
        startTitleJob(run)
        if (current !== run) return
        if (event.type === 'assistant.delta') return run.deltas.push(event.delta)
        run.deltas.flush()
        if (event.type === 'assistant.usage') {
          if (!profile.readerExtras) return
          const u = event.usage ?? {}
          contextUsagePercent.value = typeof u.percentage === 'number' && Number.isFinite(u.percentage) ? u.percentage : null
          if (typeof u.contextWindow === 'number' && Number.isFinite(u.contextWindow)) contextWindowTokens.value = u.contextWindow
          return
        }
        if (event.type === 'assistant.error') return failRun(run, event.message)
        const turn = findTurn(run.turnId)
        if (!turn || turn.status !== 'running') return
        const next = applyTurnEvent(turn, event)
        if (next === turn) return
        replaceTurn(next)
        if (event.type === 'assistant.tool_call') {
          track(`${KIND}_ai_tool_call`, { tool: event.call.tool, call_index: event.call.index ?? next.timeline.length - 1 })
        } else if (event.type === 'assistant.final') {
          storeTurn(next)
          status.value = 'idle'
          error.value = null
          const actions = next.assistant.actions as { type?: unknown }[]
          track(`${KIND}_ai_final`, {
            citations: next.assistant.citations.length,
            actions: actions.length,
            duration_ms: Date.now() - run.startedAt,
          })
          if (profile.readerExtras && actions.some((a) => a?.type === 'save_as_idea' || a?.type === 'add_roam_quiz')) d().refreshAnnotations()
        }
      }
    }

    /** Starts the run on the conversation's engine; null when it ended before starting. */
    async function startRun(request: unknown, on: AssistantEventHandler): Promise<RunHandle | null> {
      const s = d().settings()
      const runs = profile.runs(await d().agent)
      const vectorEndpoint = s.vectorEndpoint ?? null
      if (engine.value === 'claude_code') {
        return runs.claudeCode(request, on, {
          model: normalizeClaudeModel(s.assistantModel),
          cliPath: s.claudeCode?.cliPath,
          thinking: s.claudeCode?.thinkingBudget,
          vectorEndpoint,
        })
      }
      if (engine.value === 'codex') return runs.codex(request, on, { vectorEndpoint })
      const hosted = d().hosted()
      await hosted.load().catch(() => undefined)
      if (hosted.isLoggedIn()) {
        let token: string
        try {
          token = await hosted.getAiToken(['chat'])
        } catch (err) {
          const m = err instanceof Error && err.message ? err.message : 'zinth_request_failed'
          on({ type: 'assistant.error', message: m })
          return null
        }
        return runs.hosted(request, on, {
          baseUrl: `${hosted.apiBaseUrl()}/api/v1/ai`,
          apiKey: token,
          model: pickHostedModel(s.assistantModel, hosted.modelOptions()),
          vectorEndpoint,
          requireClientSignature: true,
        })
      }
      // Not signed in: the user's own OpenAI-compatible endpoint, when one is set.
      const own = ownEndpointLlm(s.aiEndpoint)
      if (own) return runs.hosted(request, on, { baseUrl: own.baseUrl, apiKey: own.apiKey, model: own.model, vectorEndpoint, requireClientSignature: false })
      on({ type: 'assistant.error', message: 'zinth_not_logged_in' })
      return null
    }

    const doneTurns = (list: AssistantTurn[]) => list.filter((t) => t.status === 'done' && nonBlank(t.assistant.answerMarkdown))

    function historyOf(finished: AssistantTurn[]): HistoryMessage[] {
      return finished.slice(-HISTORY_TURNS).flatMap((t) => [
        { role: 'user' as const, content: t.question },
        { role: 'assistant' as const, content: answerText(t.assistant.answerMarkdown) },
      ])
    }

    async function ask(question: string, options: AskOptions = {}): Promise<void> {
      const sc = scope.value
      if (!sc) {
        error.value = profile.missingScope
        status.value = 'error'
        return
      }
      await loadSettings()
      if (engine.value === 'claude_code' && question.trim().startsWith('/')) {
        error.value = 'claude_code_cli_slash_not_supported'
        if (profile.slashSetsError) status.value = 'error'
        return
      }
      const sessionId = await ensureSession()
      const firstQuestion = turns.value.length === 0
      cancel()
      const startedAt = Date.now()
      const finished = doneTurns(turns.value)
      const history = historyOf(finished)
      const sessionSummary = await summaryToSend(sessionId, finished)
      status.value = 'streaming'
      error.value = null
      contextUsagePercent.value = null
      contextWindowTokens.value = null
      const codingAgent = engine.value === 'claude_code' || engine.value === 'codex'
      const contexts = Array.isArray(options.contexts) ? options.contexts : []
      const images = codingAgent && Array.isArray(options.imageAttachments) && options.imageAttachments.length ? options.imageAttachments : undefined
      const built = profile.build(
        sc,
        {
          question,
          locale: d().locale(),
          sessionSummary,
          history,
          ...(contexts.length ? { contextItems: contexts } : {}),
          ...(images ? { imageAttachments: images } : {}),
        },
        options,
      )
      const request = built.request
      const turn: AssistantTurn = {
        id: newId(),
        createdAt: startedAt,
        question,
        ...built.turn,
        references: contexts,
        ...(images ? { imageAttachments: images } : {}),
        assistant: emptyAssistant(),
        timeline: [],
        status: 'running',
        error: null,
      }
      turns.value = [...turns.value, turn]
      storeTurn(turn)
      const run: Run = {
        handle: null,
        titleJob: firstQuestion ? () => suggestTitle(sessionId, question) : null,
        turnId: turn.id,
        startedAt,
        deltas: createDeltaBatcher(() => undefined),
      }
      run.deltas = createDeltaBatcher((delta) => {
        if (current === run) applyEvent(run, { type: 'assistant.delta', delta })
      })
      current = run
      try {
        let handle: RunHandle | null
        try {
          handle = await startRun(request, handlerFor(run))
        } catch (err) {
          // The engine's code did not load or the start threw: the turn fails and the input is free again.
          if (current === run) failRun(run, errorMessageOf(err, FAILED_RUN))
          return
        }
        if (!handle) return
        if (current !== run) {
          handle.cancel()
          return
        }
        run.handle = handle
        track(`${KIND}_ai_start`, built.startPayload)
        try {
          await handle.done
        } catch (err) {
          if (current !== run) return
          failRun(run, errorMessageOf(err, FAILED_RUN))
          return
        }
        run.deltas.flush()
        // A run that ended with neither a final nor an error event.
        if (current === run && findTurn(run.turnId)?.status === 'running') failRun(run, ENDED_WITHOUT_ANSWER)
      } finally {
        startTitleJob(run)
        if (current === run) current = null
      }
    }

    return {
      status, error, scope, engine, contextUsagePercent, contextWindowTokens, turns, sessions, sessionsLoading,
      activeSessionId, activeSession, streaming,
      refreshSessions, startSessions, openSession, newSession, deleteSession, clearAllSessions, setScope, setEngine,
      resetConversation, ask, cancel,
      /** Settles when the session's queued chat writes have ended (tests and shutdown). */
      writesIdle: (sessionId: string) => writes.idle(sessionId),
    }
  })
}
