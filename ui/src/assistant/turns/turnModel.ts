// An assistant turn and how the events of a run change it. Shared by the
// reader and thought assistants; nothing here loads the AI libraries.
import type { NoteStep, ToolStep, WorkStep } from '../workTimeline'
import { cleanAnswerText } from '../../services/assistant/agent/answerCleanup'
import type { AssistantEvent, ContextItem } from '../../services/assistant/agent/types'

export type TurnStatus = 'running' | 'done' | 'error' | 'canceled'
export type TimelineStep = WorkStep

export interface AssistantPart {
  answerMarkdown: string
  citations: unknown[]
  actions: unknown[]
  keyPoints: string[]
  followUps: string[]
}

export interface AnchorSelection {
  range: { start: unknown; end: unknown }
  text: string
}

export interface AssistantTurn {
  id: string
  createdAt: number
  mode?: string
  task?: string
  question: string
  anchorSelection?: AnchorSelection | null
  references: ContextItem[]
  imageAttachments?: unknown[]
  assistant: AssistantPart
  timeline: TimelineStep[]
  status: TurnStatus
  error: string | null
}

export function newId(): string {
  const c = globalThis.crypto as Crypto | undefined
  if (c && typeof c.randomUUID === 'function') return c.randomUUID()
  return `id_${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`
}

export const emptyAssistant = (): AssistantPart => ({ answerMarkdown: '', citations: [], actions: [], keyPoints: [], followUps: [] })

// One formatter for every turn: building one costs far more than formatting with it.
let clock: Intl.DateTimeFormat | null = null

/** A turn's time of day as the turns show it (hours and minutes, the system's way). */
export function turnTime(at: number): string {
  clock ??= new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' })
  return clock.format(at)
}

const PREVIEW_MAX = 260

export function resultPreview(value: unknown): string {
  let text: string
  if (value === undefined || value === null) return ''
  if (typeof value === 'string') text = value.trim()
  else {
    try {
      text = JSON.stringify(value) ?? ''
    } catch {
      return ''
    }
  }
  return text.length > PREVIEW_MAX ? `${text.slice(0, PREVIEW_MAX)}…` : text
}

/**
 * A turn after one event; the same object when the event does not touch it.
 * Never mutates: views see every change as a new turn.
 */
export function applyTurnEvent(turn: AssistantTurn, event: AssistantEvent, now = Date.now()): AssistantTurn {
  switch (event.type) {
    case 'assistant.delta': {
      const last = turn.timeline.at(-1)
      if (last && last.type === 'note') {
        const note: NoteStep = { ...last, text: last.text + event.delta, updatedAt: now }
        return { ...turn, timeline: [...turn.timeline.slice(0, -1), note] }
      }
      const note: NoteStep = { id: newId(), type: 'note', text: event.delta, createdAt: now, updatedAt: now }
      return { ...turn, timeline: [...turn.timeline, note] }
    }
    case 'assistant.tool_call': {
      const c = event.call
      const step: ToolStep = {
        id: newId(), type: 'tool', callId: c.callId, tool: c.tool, purpose: c.purpose ?? null, args: c.args ?? {},
        status: 'running', startedAt: now, endedAt: null, durationMs: null, resultPreview: null, error: null,
      }
      return { ...turn, timeline: [...turn.timeline, step] }
    }
    case 'assistant.tool_result': {
      const r = event.result
      const steps = turn.timeline
      const lastIndex = (pred: (s: ToolStep) => boolean) => {
        for (let i = steps.length - 1; i >= 0; i--) {
          const s = steps[i]
          if (s.type === 'tool' && pred(s)) return i
        }
        return -1
      }
      let i = lastIndex((s) => s.callId === r.callId)
      if (i < 0) i = lastIndex((s) => s.status === 'running' && s.tool === r.tool)
      if (i < 0) i = lastIndex((s) => s.status === 'running')
      if (i < 0) return turn
      const step = steps[i] as ToolStep
      const next: ToolStep = {
        ...step,
        status: r.ok ? 'ok' : 'error',
        endedAt: now,
        durationMs: typeof r.durationMs === 'number' ? r.durationMs : null,
        resultPreview: r.ok ? resultPreview(r.result) : step.resultPreview ?? null,
        error: r.ok ? null : r.error || 'tool_error',
      }
      return { ...turn, timeline: [...steps.slice(0, i), next, ...steps.slice(i + 1)] }
    }
    case 'assistant.final': {
      const list = <T>(v: T[] | undefined): T[] => (Array.isArray(v) ? v : [])
      return {
        ...turn,
        assistant: {
          answerMarkdown: typeof event.answerMarkdown === 'string' ? event.answerMarkdown : turn.assistant.answerMarkdown,
          citations: list(event.citations),
          actions: list(event.actions),
          keyPoints: list(event.keyPoints),
          followUps: list(event.followUps),
        },
        status: 'done',
        error: null,
      }
    }
    case 'assistant.error':
      return { ...turn, status: 'error', error: event.message }
    default:
      return turn
  }
}

/**
 * A turn stopped by the user: canceled, with the text streamed so far (its notes, cleaned as a final answer
 * is) as its partial answer when it has none.
 */
export function stoppedTurn(turn: AssistantTurn): AssistantTurn {
  let text = ''
  for (const s of turn.timeline) {
    if (s.type !== 'note' || !s.text) continue
    text = text && !/\s$/.test(text) && !/^\s/.test(s.text) ? `${text}\n${s.text}` : text + s.text
  }
  const partial = turn.assistant.answerMarkdown || cleanAnswerText(text)
  return { ...turn, status: 'canceled', error: null, assistant: { ...turn.assistant, answerMarkdown: partial } }
}

/** The stored form of a turn: images are never written. */
export function turnPayload(kind: 'reader' | 'thought', turn: AssistantTurn): { v: 1; kind: string; turn: Record<string, unknown> } {
  const { imageAttachments: _images, ...rest } = turn
  return { v: 1, kind, turn: rest }
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [])

function cleanTimeline(raw: unknown, now: number): TimelineStep[] {
  const out: TimelineStep[] = []
  for (const s of Array.isArray(raw) ? raw : []) {
    if (!isObject(s)) continue
    if (s.type === 'note' && typeof s.text === 'string') {
      const createdAt = typeof s.createdAt === 'number' ? s.createdAt : now
      const updatedAt = typeof s.updatedAt === 'number' ? s.updatedAt : createdAt
      const last = out.at(-1)
      if (last && last.type === 'note') {
        const direct = /\s$/.test(last.text) || /^\s/.test(s.text)
        out[out.length - 1] = {
          ...last,
          text: direct ? last.text + s.text : `${last.text}\n${s.text}`,
          updatedAt: Math.max(last.updatedAt ?? 0, updatedAt),
        }
      } else {
        out.push({ id: typeof s.id === 'string' ? s.id : newId(), type: 'note', text: s.text, createdAt, updatedAt })
      }
    } else if (s.type === 'tool' && typeof s.callId === 'string' && typeof s.tool === 'string') {
      out.push(s as unknown as ToolStep)
    }
  }
  return out
}

/** Turns of a stored session, oldest first; unreadable payloads are skipped. */
export function restoreTurns(kind: 'reader' | 'thought', payloads: unknown[], now = Date.now()): AssistantTurn[] {
  const turns: AssistantTurn[] = []
  for (const p of payloads) {
    if (!isObject(p) || p.v !== 1 || p.kind !== kind || !isObject(p.turn)) continue
    const t = p.turn
    if (typeof t.id !== 'string' || typeof t.createdAt !== 'number' || !Number.isFinite(t.createdAt)) continue
    const a = isObject(t.assistant) ? t.assistant : {}
    const anchor = isObject(t.anchorSelection)
      ? { range: t.anchorSelection.range as AnchorSelection['range'], text: typeof t.anchorSelection.text === 'string' ? t.anchorSelection.text : '' }
      : null
    const stored = t.status
    const status: TurnStatus = stored === 'running' ? 'canceled' : stored === 'done' || stored === 'error' || stored === 'canceled' ? stored : 'done'
    const turn: AssistantTurn = {
      id: t.id,
      createdAt: t.createdAt,
      question: typeof t.question === 'string' ? t.question : '',
      references: Array.isArray(t.references) ? (t.references as ContextItem[]) : [],
      assistant: {
        answerMarkdown: typeof a.answerMarkdown === 'string' ? a.answerMarkdown : '',
        citations: Array.isArray(a.citations) ? a.citations : [],
        actions: Array.isArray(a.actions) ? a.actions : [],
        keyPoints: texts(a.keyPoints),
        followUps: texts(a.followUps),
      },
      timeline: cleanTimeline(t.timeline, now),
      status,
      error: typeof t.error === 'string' ? t.error : null,
    }
    if (kind === 'reader') {
      turn.mode = typeof t.mode === 'string' ? t.mode : 'interpret'
      turn.anchorSelection = anchor
    } else if (typeof t.task === 'string') turn.task = t.task
    turns.push(turn)
  }
  return turns.sort((x, y) => x.createdAt - y.createdAt)
}
