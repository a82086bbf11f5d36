// Within a run the SDK sends each step's reasoning back as `reasoning_content`
// on the assistant message. Servers disagree about it: some refuse the field
// (HTTP 400 or 422 naming it), DeepSeek's thinking mode demands it on the
// earlier assistant turns too (the stored history has none). On such a
// refusal the request is sent once more with the field taken out or filled
// in, and the endpoint's answer is kept for later requests of the session.
import type { FetchLike } from '../clientSignature'

export type ReasoningEcho = 'refused' | 'required'

/** What each chat base answered about reasoning sent back. */
export type ReasoningEchoMemory = Map<string, ReasoningEcho>

export function createReasoningEchoMemory(): ReasoningEchoMemory {
  return new Map()
}

const DEMANDED = /must be passed back/i
const NAMED = /reasoning_content|["'\s.]reasoning["'\s]/i

/** What a refusal's text says about sent-back reasoning, if anything. */
export function echoVerdict(status: number, text: string): ReasoningEcho | null {
  if (status !== 400 && status !== 422) return null
  if (!NAMED.test(text)) return null
  return DEMANDED.test(text) ? 'required' : 'refused'
}

/** The request body with the assistant messages' reasoning taken out or filled in; null when nothing changes. */
export function rewriteReasoning(body: string, rule: ReasoningEcho): string | null {
  let value: { messages?: unknown }
  try {
    value = JSON.parse(body) as { messages?: unknown }
  } catch {
    return null
  }
  if (!value || !Array.isArray(value.messages)) return null
  let changed = false
  for (const m of value.messages as Record<string, unknown>[]) {
    if (!m || m.role !== 'assistant') continue
    if (rule === 'refused') {
      if ('reasoning_content' in m || 'reasoning' in m) changed = true
      delete m.reasoning_content
      delete m.reasoning
    } else if (typeof m.reasoning_content !== 'string') {
      m.reasoning_content = typeof m.reasoning === 'string' ? m.reasoning : ''
      delete m.reasoning
      changed = true
    }
  }
  return changed ? JSON.stringify(value) : null
}

export function reasoningEchoFetch(inner: FetchLike, memory: ReasoningEchoMemory, endpoint: string): FetchLike {
  return async (url, init) => {
    const body = typeof init?.body === 'string' ? init.body : null
    const send = (rule: ReasoningEcho | undefined) => {
      const rewritten = rule && body !== null ? rewriteReasoning(body, rule) : null
      return inner(url, rewritten === null ? init : { ...init, body: rewritten })
    }
    const known = memory.get(endpoint)
    const res = await send(known)
    if (body === null || (res.status !== 400 && res.status !== 422)) return res
    const rule = echoVerdict(res.status, await res.clone().text().catch(() => ''))
    if (!rule || rule === known || rewriteReasoning(body, rule) === null) return res
    memory.set(endpoint, rule)
    return send(rule)
  }
}
