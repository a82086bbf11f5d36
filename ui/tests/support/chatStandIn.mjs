// The scripted OpenAI-compatible streaming chat endpoint of the stand-in: each
// request takes the next scripted answer (tool calls whose arguments arrive in
// several chunks, streamed text, DSML markup, refusals, held streams); without
// a script it echoes the question. A structured-object request (a title or a
// summary, with a JSON schema) gets one JSON answer, after an optional delay.
// Used as the hosted stand-in's chat handler and, on the plain "/v1" path, as
// a user's own endpoint.
const HEADERS = { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' }

const chunk = (delta, finish = null) => ({
  id: 'chatcmpl-standin',
  object: 'chat.completion.chunk',
  created: Math.floor(Date.now() / 1000),
  model: 'stand-in-chat',
  choices: [{ index: 0, delta, finish_reason: finish }],
})

function pieces(text, n) {
  const size = Math.max(1, Math.ceil(text.length / Math.max(1, n)))
  const out = []
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size))
  return out.length ? out : ['']
}

/** Ready-made scripted answers. */
export const chatSteps = {
  /** One tool call whose JSON arguments arrive split over `parts` chunks. */
  toolCall: (name, args, { id = `call_${Math.random().toString(36).slice(2, 8)}`, parts = 3 } = {}) => ({ toolCall: { name, args, id, parts } }),
  /** Streamed text in pieces of `size` characters. */
  text: (text, { size = 8 } = {}) => ({ text, size }),
  dsml: () => ({ text: 'Calling tools:\n<｜DSML｜function_calls>\n<｜DSML｜invoke name="get_reader_state">\n', size: 12 }),
  refuse: (status, message) => ({ status, body: { error: { message, code: message } } }),
  /** Streams `text`, then keeps the connection open until `release()` or the client goes. */
  hold: (text = 'Thinking about it') => ({ text, size: 6, hold: true }),
}

export function createChatScript() {
  const queue = []
  const requests = []
  const held = new Set()
  const firstContentAt = []

  function writeEvent(res, value) {
    res.write(`data: ${JSON.stringify(value)}\n\n`)
  }

  const objectRequests = []
  let objectDelayMs = 0

  function answerObject(res, body, cors) {
    const schema = body.response_format.json_schema ?? {}
    objectRequests.push({ body, at: Date.now() })
    const prompt = String(body.messages?.at(-1)?.content ?? '')
    const value =
      schema.name === 'ConversationTitle'
        ? { title: `Titled: ${prompt.split('\n')[3] ?? ''}`.slice(0, 40) }
        : { summary: `Summary of ${(prompt.match(/\[Turn \d+\]/g) ?? []).length} turns` }
    const send = () => {
      res.writeHead(200, { 'Content-Type': 'application/json', ...cors })
      res.end(JSON.stringify({
        id: 'chatcmpl-standin', object: 'chat.completion', created: Math.floor(Date.now() / 1000), model: 'stand-in-chat',
        choices: [{ index: 0, message: { role: 'assistant', content: JSON.stringify(value) }, finish_reason: 'stop' }],
      }))
    }
    if (objectDelayMs > 0) setTimeout(send, objectDelayMs)
    else send()
  }

  async function handler(req, res, body, { cors = {} } = {}) {
    if (body?.response_format?.type === 'json_schema') return answerObject(res, body, cors)
    requests.push({ body, headers: { ...req.headers }, at: Date.now() })
    const step = queue.shift() ?? { text: `stand-in answer: ${String(body?.messages?.at(-1)?.content ?? '').slice(0, 80)}`, size: 8 }
    if (step.status) {
      res.writeHead(step.status, { 'Content-Type': 'application/json', ...cors })
      res.end(JSON.stringify(step.body ?? {}))
      return
    }
    res.writeHead(200, { ...HEADERS, ...cors })
    if (step.toolCall) {
      const { name, args, id, parts } = step.toolCall
      const argText = JSON.stringify(args)
      pieces(argText, parts).forEach((p, i) => {
        const fn = i === 0 ? { name, arguments: p } : { arguments: p }
        writeEvent(res, chunk({ tool_calls: [{ index: 0, ...(i === 0 ? { id, type: 'function' } : {}), function: fn }] }))
      })
      writeEvent(res, chunk({}, 'tool_calls'))
      res.end('data: [DONE]\n\n')
      return
    }
    const bits = step.text.match(new RegExp(`[\\s\\S]{1,${step.size ?? 8}}`, 'g')) ?? []
    firstContentAt.push(Date.now())
    for (const bit of bits) writeEvent(res, chunk({ content: bit }))
    if (step.hold) {
      const entry = { res, release: () => res.end('data: [DONE]\n\n') }
      held.add(entry)
      res.on('close', () => held.delete(entry))
      return
    }
    writeEvent(res, chunk({}, 'stop'))
    res.end('data: [DONE]\n\n')
  }

  return {
    handler,
    /** Queues answers, consumed one per request. */
    push: (...steps) => void queue.push(...steps),
    clear: () => void (queue.length = 0),
    requests,
    /** Server times at which each text answer's first chunk went out. */
    firstContentAt,
    /** Ends every held stream. */
    releaseAll() {
      for (const h of held) h.release()
      held.clear()
    },
    /** Structured-object requests (titles and summaries), apart from the chat requests. */
    objectRequests,
    /** Delays every later structured-object answer. */
    setObjectDelay: (ms) => void (objectDelayMs = ms),
    /** Streams still held open (a Stop closes them from the client's side). */
    heldCount: () => held.size,
  }
}
