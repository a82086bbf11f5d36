// A proxy that ignores `stream: true` answers a streamed chat request with
// one whole JSON completion. The agent reads events, so the completion is
// turned into the events a streaming server would have sent: the message's
// reasoning, text and tool calls in one delta, its finish reason, its usage.
// An error object becomes an error event, which the reader reports.
import { argumentsAsText } from './toolArguments'

type Message = { role?: unknown; content?: unknown; reasoning_content?: unknown; reasoning?: unknown; tool_calls?: unknown }

const event = (value: unknown) => `data: ${JSON.stringify(value)}\n\n`

/** The event stream standing for a whole JSON answer, or null when the text is no chat completion. */
export function wholeAnswerEvents(text: string): string | null {
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null
  const o = value as Record<string, unknown>
  if (o.error != null) return `${event({ error: o.error })}data: [DONE]\n\n`
  if (!Array.isArray(o.choices) || o.choices.length === 0) return null
  argumentsAsText(o)
  const head = { id: o.id, object: 'chat.completion.chunk', created: o.created, model: o.model }
  let out = ''
  for (const [i, raw] of o.choices.entries()) {
    const choice = (raw ?? {}) as { index?: unknown; message?: Message; finish_reason?: unknown }
    const m = choice.message ?? {}
    const index = typeof choice.index === 'number' ? choice.index : i
    const delta: Record<string, unknown> = { role: 'assistant' }
    if (typeof m.reasoning_content === 'string') delta.reasoning_content = m.reasoning_content
    else if (typeof m.reasoning === 'string') delta.reasoning = m.reasoning
    if (typeof m.content === 'string' || Array.isArray(m.content)) delta.content = m.content
    if (Array.isArray(m.tool_calls)) {
      delta.tool_calls = m.tool_calls.map((call, n) => ({ index: n, ...(call as object) }))
    }
    out += event({ ...head, choices: [{ index, delta, finish_reason: null }] })
    out += event({ ...head, choices: [{ index, delta: {}, finish_reason: choice.finish_reason ?? 'stop' }] })
  }
  if (o.usage != null) out += event({ ...head, choices: [], usage: o.usage })
  return `${out}data: [DONE]\n\n`
}
