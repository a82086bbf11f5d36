// Payloads of the recorded usage events. Fields are snake_case and left out
// when the value is unknown. Pure: no recording happens here.

export type AssistantKind = 'reader' | 'thought'

type Payload = Record<string, unknown>

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n)

function withKnown(entries: [string, unknown][]): Payload {
  const out: Payload = {}
  for (const [k, v] of entries) if (v !== undefined && !(typeof v === 'number' && !Number.isFinite(v))) out[k] = v
  return out
}

export function readerAiStartPayload(a: { mode?: string | null; hasSelection: boolean; fullBook: boolean }): Payload {
  return { mode: a.mode || 'interpret', has_selection: a.hasSelection, full_book: a.fullBook }
}

export function thoughtAiStartPayload(a: { task?: string | null }): Payload {
  return { task: a.task || 'overview' }
}

/** `call_index` is the call's own index, else its position in the turn's timeline. */
export function aiToolCallPayload(a: { tool: string; callIndex?: number | null; timelineIndex?: number | null }): Payload {
  return withKnown([
    ['tool', a.tool],
    ['call_index', finite(a.callIndex) ? a.callIndex : finite(a.timelineIndex) ? a.timelineIndex : undefined],
  ])
}

export function aiFinalPayload(a: { citations: number; actions: number; durationMs?: number | null }): Payload {
  return withKnown([
    ['citations', a.citations],
    ['actions', a.actions],
    ['duration_ms', finite(a.durationMs) ? a.durationMs : undefined],
  ])
}

export function aiErrorPayload(a: { message: string; durationMs?: number | null }): Payload {
  return withKnown([
    ['message', a.message],
    ['duration_ms', finite(a.durationMs) ? a.durationMs : undefined],
  ])
}

export function aiToolErrorPayload(a: { tool: string; message: string }): Payload {
  return { tool: a.tool, message: a.message }
}

/** The event name of an assistant's run event: `reader_ai_start`, `thought_ai_final`, … */
export function aiEventName(kind: AssistantKind, event: 'start' | 'tool_call' | 'final' | 'error' | 'tool_error'): string {
  return `${kind}_ai_${event}`
}

export const EMBED_MAX_CHARS = 300

export function vectorEmbedRequestPayload(a: { count: number; model: string; dimensions?: number | null }): Payload {
  return {
    count: a.count,
    model: a.model,
    attempt: 1,
    dimensions: finite(a.dimensions) ? a.dimensions : null,
    max_chars: EMBED_MAX_CHARS,
  }
}

export function vectorEmbedSkippedPayload(): Payload {
  return { reason: 'content_blocked' }
}
