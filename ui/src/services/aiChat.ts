// Chat-session commands; outside the shell two memory tables stand in.
import { isDesktopRuntime } from './runtime'
import type { Shell } from './shell'
import type { AiChatSessionDto, AiChatTurnDto, ChatSessionView, ChatTurnView } from './types'

export function toSessionView(s: AiChatSessionDto): ChatSessionView {
  const updatedAt = s.updatedAt ?? 0
  return {
    id: s.id,
    kind: s.kind ?? 'thought',
    engine: s.engine ?? 'zinth',
    bookId: s.bookId ?? null,
    title: s.title ?? '',
    summary: s.summary ?? '',
    lastCompactedTurnId: s.lastCompactedTurnId ?? null,
    createdAt: s.createdAt ?? 0,
    updatedAt,
    lastOpenedAt: s.lastOpenedAt ?? updatedAt,
  }
}

const toTurnView = (t: AiChatTurnDto): ChatTurnView => ({
  id: t.id,
  sessionId: t.sessionId,
  createdAt: t.createdAt ?? 0,
  payload: t.payload,
})

function newSessionId(): string {
  const c = globalThis.crypto as Crypto | undefined
  if (c && typeof c.randomUUID === 'function') return c.randomUUID()
  return `session_${Math.random().toString(36).slice(2)}${Math.random().toString(36).slice(2)}`
}

function createMemoryChat() {
  const tables: Record<string, Map<string, { session: ChatSessionView; turns: ChatTurnView[] }>> = {
    thought: new Map(),
    reader: new Map(),
  }
  const table = (kind: string) => (tables[kind] ??= new Map())
  const find = (id: string) => tables.thought.get(id) ?? tables.reader.get(id)
  return {
    listSessions({ kind, query, limit, bookId }: { kind: string; query?: string; limit?: number; bookId?: string }) {
      const q = (query ?? '').trim().toLowerCase()
      const n = Math.min(200, Math.max(1, Math.trunc(typeof limit === 'number' && Number.isFinite(limit) ? limit : 60)))
      return [...table(kind).values()]
        .map((e) => e.session)
        .filter((s) => (!q || s.title.toLowerCase().includes(q)) && (!bookId || s.bookId === bookId))
        .sort((a, b) => b.lastOpenedAt - a.lastOpenedAt)
        .slice(0, n)
    },
    createSession({ kind, title, engine, bookId }: { kind: string; title?: string; engine?: string; bookId?: string }) {
      const now = Date.now()
      const session: ChatSessionView = {
        id: newSessionId(), kind, engine: engine ?? 'zinth', bookId: bookId ?? null, title: title ?? '', summary: '',
        lastCompactedTurnId: null, createdAt: now, updatedAt: now, lastOpenedAt: now,
      }
      table(kind).set(session.id, { session, turns: [] })
      return session
    },
    getSession(id: string) {
      const entry = find(id)
      if (!entry) throw new Error('not_found')
      return { session: entry.session, turns: [...entry.turns] }
    },
    touch(id: string, change: (s: ChatSessionView) => void) {
      const entry = find(id)
      if (entry) change(entry.session)
    },
    upsertTurn(t: ChatTurnView) {
      const entry = find(t.sessionId)
      if (!entry) return
      const i = entry.turns.findIndex((x) => x.id === t.id)
      if (i >= 0) entry.turns[i] = t
      else entry.turns.push(t)
      entry.session.updatedAt = Date.now()
    },
    deleteSession(id: string) {
      tables.thought.delete(id)
      tables.reader.delete(id)
    },
    clear(kind: string) {
      table(kind).clear()
    },
  }
}

export function createAiChatService(shell: Shell) {
  const memory = createMemoryChat()
  const desktop = isDesktopRuntime
  return {
    async listSessions(a: { kind: string; query?: string; limit?: number; bookId?: string }): Promise<ChatSessionView[]> {
      if (!desktop()) return memory.listSessions(a)
      const args: Record<string, unknown> = { kind: a.kind }
      if (a.query !== undefined) args.query = a.query
      if (a.limit !== undefined) args.limit = a.limit
      if (a.bookId !== undefined) args.bookId = a.bookId
      const list = await shell.invoke<AiChatSessionDto[]>('ai_chat_list_sessions', { args })
      return (list ?? []).map(toSessionView)
    },
    async createSession(a: { kind: string; title?: string; engine?: string; bookId?: string }): Promise<ChatSessionView> {
      if (!desktop()) return memory.createSession(a)
      const args: Record<string, unknown> = { kind: a.kind }
      if (a.title !== undefined) args.title = a.title
      if (a.engine !== undefined) args.engine = a.engine
      if (a.bookId !== undefined) args.bookId = a.bookId
      return toSessionView(await shell.invoke<AiChatSessionDto>('ai_chat_create_session', { args }))
    },
    async getSession(sessionId: string): Promise<{ session: ChatSessionView; turns: ChatTurnView[] }> {
      if (!desktop()) return memory.getSession(sessionId)
      const r = await shell.invoke<{ session: AiChatSessionDto; turns: AiChatTurnDto[] }>('ai_chat_get_session', {
        args: { sessionId },
      })
      return { session: toSessionView(r.session), turns: (r.turns ?? []).map(toTurnView) }
    },
    async touchSession(sessionId: string): Promise<void> {
      if (!desktop()) return memory.touch(sessionId, (s) => (s.lastOpenedAt = Date.now()))
      await shell.invoke('ai_chat_touch_session', { args: { sessionId } })
    },
    async setSessionTitle(sessionId: string, title: string): Promise<void> {
      if (!desktop()) return memory.touch(sessionId, (s) => ((s.title = title), (s.updatedAt = Date.now())))
      await shell.invoke('ai_chat_set_session_title', { args: { sessionId, title } })
    },
    async setSessionEngine(sessionId: string, engine: string): Promise<void> {
      if (!desktop()) return memory.touch(sessionId, (s) => ((s.engine = engine), (s.updatedAt = Date.now())))
      await shell.invoke('ai_chat_set_session_engine', { args: { sessionId, engine } })
    },
    async setSessionSummary(a: { sessionId: string; summary: string; lastCompactedTurnId?: string | null }) {
      const lastCompactedTurnId = a.lastCompactedTurnId ?? null
      if (!desktop()) {
        return memory.touch(a.sessionId, (s) => {
          s.summary = a.summary
          s.lastCompactedTurnId = lastCompactedTurnId
          s.updatedAt = Date.now()
        })
      }
      await shell.invoke('ai_chat_set_session_summary', {
        args: { sessionId: a.sessionId, summary: a.summary, lastCompactedTurnId },
      })
    },
    async upsertTurn(a: { sessionId: string; turnId: string; createdAt: number; payload: unknown }): Promise<void> {
      if (!desktop()) return memory.upsertTurn({ id: a.turnId, sessionId: a.sessionId, createdAt: a.createdAt, payload: a.payload })
      const { sessionId, turnId, createdAt, payload } = a
      await shell.invoke('ai_chat_upsert_turn', { args: { sessionId, turnId, createdAt, payload } })
    },
    async deleteSession(sessionId: string): Promise<void> {
      if (!desktop()) return memory.deleteSession(sessionId)
      await shell.invoke('ai_chat_delete_session', { args: { sessionId } })
    },
    async clearSessions(kind: string): Promise<void> {
      if (!desktop()) return memory.clear(kind)
      await shell.invoke('ai_chat_clear_sessions', { args: { kind } })
    },
  }
}
