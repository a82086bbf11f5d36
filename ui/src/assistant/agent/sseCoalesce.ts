// A chat endpoint streams its answer as one server-sent event per few
// characters, and the AI SDK runs every event through its whole stream
// pipeline. This fetch wrapper joins the plain text deltas that have already
// arrived together into one event before the SDK sees them: nothing waits for
// more data, so the first characters are not delayed; every other event
// (roles, tool calls, reasoning, finish, usage) passes unchanged and in order.
import type { FetchLike } from '../clientSignature'

type Chunk = { id?: unknown; object?: unknown; created?: unknown; model?: unknown; choices: [{ index: number; delta: { content: string } }] }

/** The chunk when it only carries answer text for choice 0, else null. */
function textOnly(data: string): Chunk | null {
  if (!data.startsWith('{')) return null
  let v: unknown
  try {
    v = JSON.parse(data)
  } catch {
    return null
  }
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

/** Joins runs of text-only events in a block of complete events. */
export function coalesceEvents(events: string[]): string[] {
  const out: string[] = []
  let run: Chunk | null = null
  let runText: string[] = []
  const endRun = () => {
    if (!run) return
    run.choices[0].delta.content = runText.join('')
    out.push(`data: ${JSON.stringify(run)}`)
    run = null
    runText = []
  }
  for (const event of events) {
    const data = dataOf(event)
    const chunk = data === null ? null : textOnly(data)
    if (!chunk) {
      endRun()
      out.push(event)
      continue
    }
    if (!run) run = chunk
    runText.push(chunk.choices[0].delta.content)
  }
  endRun()
  return out
}

/** A stream of server-sent events with the text deltas that arrive together joined. */
export function coalescingStream(body: ReadableStream<Uint8Array>): ReadableStream<Uint8Array> {
  const decoder = new TextDecoder()
  const encoder = new TextEncoder()
  let pending = ''
  // A stream with carriage returns in its line ends is passed on as it is.
  let asIs = false
  return body.pipeThrough(
    new TransformStream<Uint8Array, Uint8Array>({
      transform(bytes, controller) {
        if (asIs) return controller.enqueue(bytes)
        const text = decoder.decode(bytes, { stream: true })
        if (text.includes('\r')) {
          asIs = true
          return controller.enqueue(encoder.encode(pending + text))
        }
        pending += text
        const end = pending.lastIndexOf('\n\n')
        if (end < 0) return
        const complete = pending.slice(0, end)
        pending = pending.slice(end + 2)
        const events = complete.split('\n\n').filter((e) => e !== '')
        controller.enqueue(encoder.encode(coalesceEvents(events).map((e) => `${e}\n\n`).join('')))
      },
      flush(controller) {
        const rest = pending + decoder.decode()
        if (rest) controller.enqueue(encoder.encode(rest))
      },
    }),
  )
}

export function coalescingFetch(inner: FetchLike): FetchLike {
  return async (url, init) => {
    const res = await inner(url, init)
    const type = res.headers.get('content-type') ?? ''
    if (!res.body || !type.includes('text/event-stream')) return res
    return new Response(coalescingStream(res.body), { status: res.status, statusText: res.statusText, headers: res.headers })
  }
}
