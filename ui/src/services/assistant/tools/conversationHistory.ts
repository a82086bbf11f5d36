// The conversation_history tool: earlier turns of both assistants within a
// time window, optionally filtered by a query.
import { z } from 'zod'
import { addDays, dayKey, dayStartMs } from '../../days'
import type { ChatSessionView, ChatTurnView } from '../../types'
import { answerText } from '../agent/answerCleanup'
import type { AssistantTool } from './toolTypes'

export const CONVERSATION_HISTORY_DESCRIPTION =
  "Conversation history: retrieve past chats across both Thought (沉思助手) and Reader (阅读助手) agents. Use this for 'review past X days / yesterday / last 30 days' instead of guessing."

export interface ConversationHistoryDeps {
  listSessions(a: { kind: string; limit?: number }): Promise<ChatSessionView[]>
  getSession(id: string): Promise<{ session: ChatSessionView; turns: ChatTurnView[] }>
  now?: () => number
}

export const conversationHistoryInput = z.object({
  kinds: z.enum(['thought', 'reader', 'all']).optional(),
  preset: z.enum(['last_n_days', 'yesterday', 'today', 'custom']).optional(),
  days: z.number().int().min(1).max(60).optional(),
  startAtMs: z.number().int().optional(),
  endAtMs: z.number().int().optional(),
  query: z.string().optional(),
  sessionLimit: z.number().int().min(1).max(120).optional(),
  turnLimit: z.number().int().min(1).max(180).optional(),
  includeSessionSummary: z.boolean().optional(),
})

export type ConversationHistoryInput = z.infer<typeof conversationHistoryInput>

function cut(text: unknown, n: number): string {
  const t = typeof text === 'string' ? text.trim() : ''
  const chars = Array.from(t)
  return chars.length <= n ? t : `${chars.slice(0, n - 1).join('')}…`
}

/** The same local wall-clock time n calendar days earlier (23- and 25-hour days count once). */
function calendarDaysBefore(now: number, n: number): number {
  const d = new Date(now)
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - n, d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds()).getTime()
}

function dayWindow(key: string): { startAtMs: number; endAtMs: number } {
  return { startAtMs: dayStartMs(key), endAtMs: dayStartMs(addDays(key, 1)) - 1 }
}

export function historyRange(input: ConversationHistoryInput, now: number): { startAtMs: number; endAtMs: number } {
  const today = dayKey(now)
  switch (input.preset) {
    case 'custom':
      return { startAtMs: input.startAtMs ?? calendarDaysBefore(now, 3), endAtMs: input.endAtMs ?? now }
    case 'today':
      return dayWindow(today)
    case 'yesterday':
      return dayWindow(addDays(today, -1))
    default: {
      const days = Math.min(60, Math.max(1, Math.trunc(input.days ?? 3)))
      return { startAtMs: calendarDaysBefore(now, days), endAtMs: now }
    }
  }
}

/** Question and answer of a stored turn payload, or null when it is not a readable turn. */
export function readStoredTurn(payload: unknown): { kind: 'thought' | 'reader'; question: string; answer: string } | null {
  if (!payload || typeof payload !== 'object') return null
  const p = payload as Record<string, unknown>
  if (p.v !== 1 || (p.kind !== 'thought' && p.kind !== 'reader')) return null
  const turn = p.turn as Record<string, unknown> | null
  if (!turn || typeof turn !== 'object' || typeof turn.id !== 'string') return null
  if (typeof turn.createdAt !== 'number' || turn.createdAt === 0) return null
  const assistant = (turn.assistant ?? {}) as Record<string, unknown>
  return {
    kind: p.kind,
    question: typeof turn.question === 'string' ? turn.question : '',
    answer: answerText(assistant.answerMarkdown),
  }
}

function moduleOf(text: string): string | null {
  if (text.includes('diary_module')) return 'Diary_Module'
  if (text.includes('active_learning_module')) return 'Active_Learning_Module'
  if (text.includes('value_belief')) return 'Value_Belief_Module'
  return null
}

type Loaded = { session: ChatSessionView; turns: ChatTurnView[] }

/** Sessions read ahead of the one being scanned. */
const LOAD_AHEAD = 4

export async function conversationHistory(deps: ConversationHistoryDeps, input: ConversationHistoryInput) {
  const now = (deps.now ?? Date.now)()
  const kinds = input.kinds === 'thought' || input.kinds === 'reader' ? [input.kinds] : ['thought', 'reader']
  const range = historyRange(input, now)
  const query = (input.query ?? '').trim().toLowerCase()
  const sessionLimit = Math.min(120, Math.max(1, input.sessionLimit ?? 60))
  const turnLimit = Math.min(180, Math.max(1, input.turnLimit ?? 80))
  let sessionsScanned = 0
  let turnsScanned = 0
  const turns: Record<string, unknown>[] = []
  outer: for (const kind of kinds) {
    const sessions = (await deps.listSessions({ kind, limit: sessionLimit })).slice(0, sessionLimit)
    // A session last written before the range holds no turn inside it: not loaded.
    const wanted = (s: ChatSessionView) => !(typeof s.updatedAt === 'number' && s.updatedAt > 0 && s.updatedAt < range.startAtMs)
    // Sessions are read in order, with the next few already on their way (one round trip each).
    const loads = new Map<number, Promise<Loaded | null>>()
    const load = (i: number) => {
      let p = loads.get(i)
      if (!p) {
        p = deps.getSession(sessions[i].id).catch(() => null)
        loads.set(i, p)
      }
      return p
    }
    for (let i = 0; i < sessions.length; i++) {
      const listed = sessions[i]
      if (turns.length >= turnLimit) break outer
      sessionsScanned += 1
      if (!wanted(listed)) continue
      for (let j = i + 1, ahead = 0; j < sessions.length && ahead < LOAD_AHEAD; j++) {
        if (!wanted(sessions[j])) continue
        void load(j)
        ahead += 1
      }
      const loaded = await load(i)
      loads.delete(i)
      if (!loaded) continue
      const summary = input.includeSessionSummary === true ? cut(loaded.session.summary, 600) : ''
      for (const t of loaded.turns) {
        turnsScanned += 1
        if (t.createdAt < range.startAtMs || t.createdAt > range.endAtMs) continue
        const read = readStoredTurn(t.payload)
        if (!read || !kinds.includes(read.kind)) continue
        const user = cut(read.question, 380)
        const assistant = cut(read.answer, 900)
        const joined = `${user}\n${assistant}`.toLowerCase()
        if (query && !joined.includes(query)) continue
        const entry: Record<string, unknown> = {
          kind: read.kind,
          sessionId: listed.id,
          sessionTitle: loaded.session.title?.trim() ? loaded.session.title : listed.title,
        }
        if (summary) entry.sessionSummary = summary
        Object.assign(entry, { turnId: t.id, createdAt: t.createdAt, module: moduleOf(joined), user, assistant })
        turns.push(entry)
        if (turns.length >= turnLimit) break outer
      }
    }
  }
  turns.sort((a, b) => (a.createdAt as number) - (b.createdAt as number))
  const truncated = turns.length === turnLimit
  return {
    ok: true,
    kinds,
    range,
    query: query || null,
    sessionsScanned,
    turnsScanned,
    turnsReturned: turns.length,
    truncated,
    turns,
    hint: turns.length === 0 ? 'no_results_in_range' : truncated ? 'turn_limit_reached' : 'ok',
  }
}

export function conversationHistoryTool(deps: ConversationHistoryDeps): AssistantTool {
  return {
    description: CONVERSATION_HISTORY_DESCRIPTION,
    inputSchema: conversationHistoryInput,
    execute: (input) => conversationHistory(deps, input as ConversationHistoryInput),
  }
}
