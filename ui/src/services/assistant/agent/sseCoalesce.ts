// A chat endpoint streams its answer as one server-sent event per few
// characters, and the AI SDK runs every event through its whole stream
// pipeline. This fetch wrapper joins the plain text deltas that have already
// arrived together into one event before the SDK sees them: nothing waits for
// more data, so the first characters are not delayed; every other event
// (roles, tool calls, reasoning, finish, usage) passes in order.
//
// It also evens out what servers and proxies do differently: line ends in
// CR LF or CR are read as LF; tool-call arguments sent as a JSON object are
// passed on as their JSON text; a whole JSON answer to the streamed request
// is passed on as events; a stream that stays open after its finish chunk
// (keep-alive comments, no "[DONE]") ends once no data has come for a while.
import type { FetchLike } from '../clientSignature'
import { argumentsAsText } from './toolArguments'
import { wholeAnswerEvents } from './wholeAnswerEvents'

/** How long a stream may stay silent after its finish chunk before it is ended here. */
export const QUIET_AFTER_FINISH_MS = 2000

type Chunk = { id?: unknown; object?: unknown; created?: unknown; model?: unknown; choices: [{ index: number; delta: { content: string } }] }

/** The chunk when it only carries answer text for choice 0, else null. */
/** An event's data read as JSON once; undefined when it is no JSON object text. */
function parsedData(data: string | null): unknown {
  if (data === null || !data.startsWith('{')) return undefined
  try {
    return JSON.parse(data)
  } catch {
    return undefined
  }
}

function textOnly(v: unknown): Chunk | null {
  if (!v || typeof v !== 'object') return null
  const o = v as Record<string, unknown>
  const keys = Object.keys(o)
  if (!keys.every((k) => k === 'id' || k === 'object' || k === 'created' || k === 'model' || k === 'choices' || (k === 'usage' && o.usage == null))) return null
  const choices = o.choices
  if (!Array.isArray(choices) || choices.length !== 1) return null
  const c = choices[0] as Record<string, unknown> | null
  if (!c || typeof c !== 'object' || c.index !== 0 || c.finish_reason != null) return null
  if (!Object.keys(c).every((k) => k === 'index' || k === 'delta' || k === 'finish_reason' || k === 'logprobs')) return null
  if (c.logprobs != null) return null
  const d = c.delta as Record<string, unknown> | null
  if (!d || typeof d !== 'object' || typeof d.content !== 'string') return null
  if (!Object.keys(d).every((k) => k === 'content')) return null
  return { id: o.id, object: o.object, created: o.created, model: o.model, choices: [{ index: 0, delta: { content: d.content } }] }
}

/** The data of an event made only of `data:` lines (comments and other fields keep it apart). */
function dataOf(event: string): string | null {
  const lines = event.split('\n')
  const data: string[] = []
  for (const line of lines) {
    if (!line.startsWith('data:')) return null
    data.push(line.slice(line[5] === ' ' ? 6 : 5))
  }
  return data.join('\n')
}

/** An event that is not plain text: repaired when needed, and whether it carries a finish reason. */
function otherEvent(event: string, v: unknown): { event: string; finish: boolean } {
  if (v === undefined) return { event, finish: false }
  const choices = (v as { choices?: unknown } | null)?.choices
  const finish = Array.isArray(choices) && choices.some((c) => c && typeof c === 'object' && (c as { finish_reason?: unknown }).finish_reason != null)
  return { event: argumentsAsText(v) ? `data: ${JSON.stringify(v)}` : event, finish }
}

/** Joins runs of text-only events in a block of complete events (and repairs the others). */
export function coalesceEvents(events: string[]): string[] {
  return coalesceBlock(events).events
}

function coalesceBlock(events: string[]): { events: string[]; data: boolean; finish: boolean } {
  const out: string[] = []
  let run: Chunk | null = null
  let runText: string[] = []
  let data = false
  let finish = false
  const endRun = () => {
    if (!run) return
    run.choices[0].delta.content = runText.join('')
    out.push(`data: ${JSON.stringify(run)}`)
    run = null
    runText = []
  }
  for (const event of events) {
    const raw = dataOf(event)
    if (raw !== null) data = true
    const value = parsedData(raw)
    const chunk = textOnly(value)
    if (!chunk) {
      endRun()
      const other = otherEvent(event, value)
      if (other.finish) finish = true
      out.push(other.event)
      continue
    }
    if (!run) run = chunk
    runText.push(chunk.choices[0].delta.content)
  }
  endRun()
  return { events: out, data, finish }
}

const QUIET = Symbol('quiet')

/**
 * A stream of server-sent events with the text deltas that arrive together
 * joined; after a finish chunk, `quietMs` without a data event ends it.
 */
export function coalescingStream(body: ReadableStream<Uint8Array>, quietMs = QUIET_AFTER_FINISH_MS): ReadableStream<Uint8Array> {
  const decoder = new TextDecoder()
  const encoder = new TextEncoder()
  const reader = body.getReader()
  let pending = ''
  // Set by a finish chunk, moved on by every later data event.
  let quietUntil: number | null = null
  let read: Promise<ReadableStreamReadResult<Uint8Array>> | null = null

  const nextRead = (): Promise<ReadableStreamReadResult<Uint8Array> | typeof QUIET> => {
    read ??= reader.read()
    if (quietUntil === null) return read
    const left = Math.max(0, quietUntil - Date.now())
    let timer: ReturnType<typeof setTimeout> | undefined
    const quiet = new Promise<typeof QUIET>((resolve) => (timer = setTimeout(() => resolve(QUIET), left)))
    return Promise.race([read, quiet]).finally(() => clearTimeout(timer))
  }

  /** The complete events of the text so far, joined and repaired. */
  const takeEvents = (text: string): string => {
    pending += text
    // CR LF and lone CR end lines as LF does; a CR at the end may be the first half of a pair.
    const lastCr = pending.endsWith('\r')
    pending = (lastCr ? pending.slice(0, -1) : pending).replace(/\r\n?/g, '\n') + (lastCr ? '\r' : '')
    const end = pending.lastIndexOf('\n\n')
    if (end < 0) return ''
    const complete = pending.slice(0, end)
    pending = pending.slice(end + 2)
    const block = coalesceBlock(complete.split('\n\n').filter((e) => e !== ''))
    if (block.finish || (block.data && quietUntil !== null)) quietUntil = Date.now() + quietMs
    return block.events.map((e) => `${e}\n\n`).join('')
  }

  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      for (;;) {
        const next = await nextRead()
        if (next === QUIET) {
          controller.close()
          void reader.cancel().catch(() => undefined)
          return
        }
        read = null
        if (next.done) {
          const rest = takeEvents(decoder.decode()) + pending.replace(/\r$/, '\n')
          pending = ''
          if (rest) controller.enqueue(encoder.encode(rest))
          controller.close()
          return
        }
        const out = takeEvents(decoder.decode(next.value, { stream: true }))
        if (out) {
          controller.enqueue(encoder.encode(out))
          return
        }
      }
    },
    cancel(reason) {
      return reader.cancel(reason)
    },
  })
}

/** Whether a request asked for a streamed answer. */
function streamed(init: RequestInit | undefined): boolean {
  if (typeof init?.body !== 'string') return false
  try {
    return (JSON.parse(init.body) as { stream?: unknown } | null)?.stream === true
  } catch {
    return false
  }
}

export function coalescingFetch(inner: FetchLike): FetchLike {
  return async (url, init) => {
    const res = await inner(url, init)
    const type = res.headers.get('content-type') ?? ''
    if (res.ok && type.includes('json') && streamed(init)) {
      // A proxy that ignores "stream": the whole answer, passed on as the events it stands for.
      const text = await res.text()
      const events = wholeAnswerEvents(text)
      const headers = new Headers(res.headers)
      if (events !== null) headers.set('content-type', 'text/event-stream')
      return new Response(events ?? text, { status: res.status, statusText: res.statusText, headers })
    }
    if (!res.body || !type.includes('text/event-stream')) return res
    return new Response(coalescingStream(res.body), { status: res.status, statusText: res.statusText, headers: res.headers })
  }
}
