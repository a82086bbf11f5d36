// A loopback OpenAI-compatible server that plays the documented quirks of
// real chat and embedding servers (Ollama, llama.cpp, vLLM, LM Studio,
// LocalAI, text-embeddings-inference, OpenAI, Azure, DeepSeek, Groq,
// Mistral, Gemini, proxies), one mode per base path:
//   POST /<mode>/v1/chat/completions   POST /<mode>/v1/embeddings
// A chat mode answers a question without a tool result by calling the first
// tool the request offers (in the mode's way), and one with a tool result by
// a streamed answer ending "Answer from <mode>." Modes that only shape the
// answer answer at once. Every request is logged with the status it got.
//
// Node's own modules only; binds 127.0.0.1 on a free port.
import http from 'node:http'
import { vectorFor } from './hostedStandIn.mjs'

/** The key the tests configure; some modes echo it back in their errors. */
export const STAND_IN_KEY = 'sk-standin-9f8e7d6c5b4a3210'
export const EMBED_DIMENSION = 8

const CORS = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'POST, OPTIONS' }
const SSE = { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', ...CORS }

const head = (model) => ({ id: 'chatcmpl-quirk', object: 'chat.completion.chunk', created: 1_700_000_000, model })
const chunk = (model, delta, finish = null, extra = {}) => ({ ...head(model), choices: [{ index: 0, delta, finish_reason: finish, ...extra }] })

function pieces(text, size = 5) {
  return text.match(new RegExp(`[\\s\\S]{1,${size}}`, 'g')) ?? []
}

/** Writes events; `eol` the line end, `space` whether "data:" is followed by a blank, `done` the closing "[DONE]". */
function stream(res, events, { eol = '\n', space = true, done = true, end = true } = {}) {
  res.writeHead(200, SSE)
  const line = (v) => `data:${space ? ' ' : ''}${typeof v === 'string' ? v : JSON.stringify(v)}${eol}${eol}`
  for (const e of events) res.write(e && e.comment !== undefined ? `: ${e.comment}${eol}${eol}` : line(e))
  if (done) res.write(line('[DONE]'))
  if (end) res.end()
}

function sendJson(res, status, body, type = 'application/json') {
  res.writeHead(status, { 'Content-Type': type, ...CORS })
  res.end(typeof body === 'string' ? body : JSON.stringify(body))
}

const html = (status, title) => `<html><head><title>${status} ${title}</title></head><body><center><h1>${status} ${title}</h1></center><hr><center>nginx</center></body></html>`

/** The request's stage: a tool result present means the tools have run. */
function stage(body) {
  const messages = Array.isArray(body?.messages) ? body.messages : []
  const toolName = body?.tools?.[0]?.function?.name ?? 'missing_tool'
  return { afterTools: messages.some((m) => m.role === 'tool'), toolName, messages }
}

const answerText = (mode) => `Answer from ${mode}.`

/** The plain streamed answer, with optional extra fields on each chunk. */
const answerEvents = (mode, model, extra = {}) => [
  chunk(model, { role: 'assistant', content: '' }, null, extra),
  ...pieces(answerText(mode)).map((p) => chunk(model, { content: p }, null, extra)),
  chunk(model, {}, 'stop', extra),
]

/** One tool call, its arguments split over three chunks. */
const toolEvents = (model, name, { id = 'call_q1', index = 0, args = '{"query":"whale"}' } = {}) => {
  const third = Math.ceil(args.length / 3)
  return [
    chunk(model, { role: 'assistant', tool_calls: [{ index, id, type: 'function', function: { name, arguments: args.slice(0, third) } }] }),
    chunk(model, { tool_calls: [{ index, function: { arguments: args.slice(third, 2 * third) } }] }),
    chunk(model, { tool_calls: [{ index, function: { arguments: args.slice(2 * third) } }] }),
  ]
}

/** A tool step, then the answer, in the server's usual way. */
function toolThenAnswer(ctx, options = {}) {
  const { res, body, mode } = ctx
  const { afterTools, toolName } = stage(body)
  const model = body.model
  if (afterTools) return stream(res, answerEvents(mode, model), options)
  stream(res, [...toolEvents(model, toolName), chunk(model, {}, 'tool_calls')], options)
}

/** A tool step whose reasoning the SDK sends back on the next request. */
function reasoningToolStep(ctx) {
  const model = ctx.body.model
  stream(ctx.res, [
    chunk(model, { role: 'assistant', reasoning_content: 'I should look this up.' }),
    ...toolEvents(model, stage(ctx.body).toolName),
    chunk(model, {}, 'tool_calls'),
  ])
}

const sentReasoning = (messages) => messages.some((m) => m.role === 'assistant' && ('reasoning_content' in m || 'reasoning' in m))

/**
 * The chat modes: name -> handler({ req, res, body, mode, key }).
 * `expect` in the tests says what each must come to.
 */
export const CHAT_MODES = {
  // --- quirks that work out of the box ---
  plain: (ctx) => toolThenAnswer(ctx),
  'usage-only-chunk': (ctx) => {
    const { afterTools } = stage(ctx.body)
    if (!afterTools) return toolThenAnswer(ctx)
    const model = ctx.body.model
    stream(ctx.res, [...answerEvents(ctx.mode, model), { ...head(model), choices: [], usage: { prompt_tokens: 12, completion_tokens: 5, total_tokens: 17 } }])
  },
  'azure-filter-chunks': (ctx) => {
    const model = ctx.body.model
    const filter = { content_filter_results: { hate: { filtered: false, severity: 'safe' } } }
    const prompt = { ...head(''), choices: [], prompt_filter_results: [{ prompt_index: 0, content_filter_results: {} }] }
    const { afterTools, toolName } = stage(ctx.body)
    if (!afterTools) return stream(ctx.res, [prompt, ...toolEvents(model, toolName), chunk(model, {}, 'tool_calls', filter)])
    stream(ctx.res, [prompt, ...answerEvents(ctx.mode, model, filter), { ...head(model), choices: [{ index: 0, delta: {}, finish_reason: null, ...filter, content_filter_offsets: { start_offset: 0 } }] }])
  },
  'reasoning-content-field': (ctx) => {
    const { afterTools } = stage(ctx.body)
    if (!afterTools) return reasoningToolStep(ctx)
    const model = ctx.body.model
    stream(ctx.res, [chunk(model, { reasoning_content: 'Weighing the hits.' }), ...answerEvents(ctx.mode, model)])
  },
  'reasoning-field': (ctx) => {
    const model = ctx.body.model
    stream(ctx.res, [chunk(model, { role: 'assistant', reasoning: 'gpt-oss style thought' }), ...answerEvents(ctx.mode, model)])
  },
  'think-pair': (ctx) => {
    const model = ctx.body.model
    stream(ctx.res, [...pieces(`<think>pondering</think>${answerText(ctx.mode)}`).map((p) => chunk(model, { content: p })), chunk(model, {}, 'stop')])
  },
  'whole-tool-call': (ctx) => {
    const { afterTools, toolName } = stage(ctx.body)
    const model = ctx.body.model
    if (afterTools) return stream(ctx.res, answerEvents(ctx.mode, model))
    const call = { index: 0, id: 'call_whole', type: 'function', function: { name: toolName, arguments: '{"query":"whale"}' } }
    stream(ctx.res, [chunk(model, { role: 'assistant', tool_calls: [call] }, 'tool_calls')])
  },
  'parallel-tool-calls': (ctx) => {
    const { afterTools, toolName } = stage(ctx.body)
    const model = ctx.body.model
    if (afterTools) return stream(ctx.res, answerEvents(ctx.mode, model))
    stream(ctx.res, [
      ...toolEvents(model, toolName, { id: 'call_a', index: 0, args: '{"query":"a"}' }),
      ...toolEvents(model, toolName, { id: 'call_b', index: 1, args: '{"query":"b"}' }),
      chunk(model, {}, 'tool_calls'),
    ])
  },
  'index-less-tool-calls': (ctx) => {
    const { afterTools, toolName } = stage(ctx.body)
    const model = ctx.body.model
    if (afterTools) return stream(ctx.res, answerEvents(ctx.mode, model))
    const call = (id, q) => ({ id, type: 'function', function: { name: toolName, arguments: JSON.stringify({ query: q }) } })
    stream(ctx.res, [chunk(model, { role: 'assistant', tool_calls: [call('g1', 'a')] }), chunk(model, { tool_calls: [call('g2', 'b')] }), chunk(model, {}, 'tool_calls')])
  },
  'no-done': (ctx) => toolThenAnswer(ctx, { done: false }),
  'sse-comments': (ctx) => {
    const { afterTools } = stage(ctx.body)
    if (!afterTools) return toolThenAnswer(ctx)
    const events = answerEvents(ctx.mode, ctx.body.model).flatMap((e, i) => (i % 2 ? [e, { comment: 'keep-alive' }] : [e]))
    stream(ctx.res, [{ comment: 'OPENROUTER PROCESSING' }, ...events])
  },
  crlf: (ctx) => toolThenAnswer(ctx, { eol: '\r\n' }),
  'data-without-space': (ctx) => toolThenAnswer(ctx, { space: false }),
  'http-401-html': (ctx) => sendJson(ctx.res, 401, html(401, 'Authorization Required'), 'text/html'),
  'http-429-html': (ctx) => sendJson(ctx.res, 429, html(429, 'Too Many Requests'), 'text/html'),
  'http-502-html': (ctx) => sendJson(ctx.res, 502, html(502, 'Bad Gateway'), 'text/html'),
  'mid-stream-error': (ctx) => {
    const model = ctx.body.model
    stream(ctx.res, [chunk(model, { content: 'Partial ' }), { error: { message: 'upstream model crashed', type: 'server_error' } }])
  },
  'cut-stream': (ctx) => {
    const model = ctx.body.model
    stream(ctx.res, [chunk(model, { content: 'Half an ans' })], { done: false })
  },
  dsml: (ctx) => {
    const model = ctx.body.model
    const text = 'Calling tools:\n<｜DSML｜function_calls>\n<｜DSML｜invoke name="get_reader_state">\n'
    stream(ctx.res, [...pieces(text, 12).map((p) => chunk(model, { content: p })), chunk(model, {}, 'stop')])
  },

  // --- quirks that needed work ---
  /** Groq: reasoning sent back is refused with 400. */
  'groq-refuses-reasoning': (ctx) => {
    const { afterTools, messages } = stage(ctx.body)
    if (sentReasoning(messages)) {
      return sendJson(ctx.res, 400, { error: { message: "'messages.2' : for 'role:assistant' the following must be satisfied[('messages.2' : property 'reasoning_content' is unsupported, did you mean 'reasoning'?)]", type: 'invalid_request_error' } })
    }
    if (!afterTools) return reasoningToolStep(ctx)
    stream(ctx.res, answerEvents(ctx.mode, ctx.body.model))
  },
  /** Mistral: reasoning sent back is refused with 422 "extra_forbidden". */
  'mistral-refuses-reasoning': (ctx) => {
    const { afterTools, messages } = stage(ctx.body)
    if (sentReasoning(messages)) {
      const at = messages.findIndex((m) => m.role === 'assistant' && 'reasoning_content' in m)
      return sendJson(ctx.res, 422, { object: 'error', message: { detail: [{ type: 'extra_forbidden', loc: ['body', 'messages', at, 'assistant', 'reasoning_content'], msg: 'Extra inputs are not permitted', input: 'I should look this up.' }] }, type: 'invalid_request_message_error' })
    }
    if (!afterTools) return reasoningToolStep(ctx)
    stream(ctx.res, answerEvents(ctx.mode, ctx.body.model))
  },
  /** DeepSeek thinking mode: every earlier assistant turn must carry its reasoning. */
  'deepseek-thinking': (ctx) => {
    const { afterTools, messages } = stage(ctx.body)
    if (messages.some((m) => m.role === 'assistant' && typeof m.reasoning_content !== 'string')) {
      return sendJson(ctx.res, 400, { error: { message: 'The `reasoning_content` in the thinking mode must be passed back to the API.', type: 'invalid_request_error', code: 'invalid_request_error' } })
    }
    if (!afterTools) return reasoningToolStep(ctx)
    stream(ctx.res, [chunk(ctx.body.model, { reasoning_content: 'Done looking.' }), ...answerEvents(ctx.mode, ctx.body.model)])
  },
  /** R1-style template: the prompt opened the thinking block, the model only closes it. */
  'orphan-think-close': (ctx) => {
    const model = ctx.body.model
    stream(ctx.res, [...pieces(`Let me weigh this quietly.</think>\n\n${answerText(ctx.mode)}`).map((p) => chunk(model, { content: p })), chunk(model, {}, 'stop')])
  },
  /** vLLM / Ollama without a tool parser: Hermes/Qwen calls as text. */
  'hermes-tool-call-text': (ctx) => {
    const model = ctx.body.model
    const text = `<tool_call>\n{"name": "${stage(ctx.body).toolName}", "arguments": {"query": "whale"}}\n</tool_call>`
    stream(ctx.res, [...pieces(text, 7).map((p) => chunk(model, { content: p })), chunk(model, {}, 'stop')])
  },
  /** The same with Gemma's markers. */
  'gemma-tool-call-text': (ctx) => {
    const model = ctx.body.model
    const text = `<|tool_call>call:${stage(ctx.body).toolName}{query:<|"|>whale<|"|>}<tool_call|>`
    stream(ctx.res, [...pieces(text, 7).map((p) => chunk(model, { content: p })), chunk(model, {}, 'stop')])
  },
  /** llama.cpp versions and proxies: arguments as a JSON object. */
  'object-arguments': (ctx) => {
    const { afterTools, toolName } = stage(ctx.body)
    const model = ctx.body.model
    if (afterTools) return stream(ctx.res, answerEvents(ctx.mode, model))
    const call = { index: 0, id: 'call_obj', type: 'function', function: { name: toolName, arguments: { query: 'whale' } } }
    stream(ctx.res, [chunk(model, { role: 'assistant', tool_calls: [call] }), chunk(model, {}, 'tool_calls')])
  },
  /** A proxy that ignores "stream": one whole JSON completion per request. */
  'whole-json-answer': (ctx) => {
    const { afterTools, toolName } = stage(ctx.body)
    const model = ctx.body.model
    const message = afterTools
      ? { role: 'assistant', content: answerText(ctx.mode) }
      : { role: 'assistant', content: null, tool_calls: [{ id: 'call_json', type: 'function', function: { name: toolName, arguments: '{"query":"whale"}' } }] }
    sendJson(ctx.res, 200, {
      id: 'chatcmpl-quirk', object: 'chat.completion', created: 1_700_000_000, model,
      choices: [{ index: 0, message, finish_reason: afterTools ? 'stop' : 'tool_calls' }],
      usage: { prompt_tokens: 10, completion_tokens: 4, total_tokens: 14 },
    })
  },
  /** The finish chunk, then keep-alive comments and an open connection. */
  'open-after-finish': (ctx) => {
    const { afterTools, toolName } = stage(ctx.body)
    const model = ctx.body.model
    const events = afterTools ? answerEvents(ctx.mode, model) : [...toolEvents(model, toolName), chunk(model, {}, 'tool_calls')]
    stream(ctx.res, events, { done: false, end: false })
    const timer = setInterval(() => ctx.res.write(': keep-alive\n\n'), 150)
    ctx.res.on('close', () => clearInterval(timer))
  },
  /** A proxy that repeats the Authorization header in its refusal. */
  'echoes-key': (ctx) => {
    const auth = ctx.req.headers.authorization ?? ''
    sendJson(ctx.res, 401, { error: { message: `Incorrect API key provided: ${auth}. Key ${auth.replace(/^Bearer /, '')} is not valid.`, type: 'invalid_request_error' } })
  },
  /** The same, as text inside an event of the stream. */
  'echoes-key-mid-stream': (ctx) => {
    const key = (ctx.req.headers.authorization ?? '').replace(/^Bearer /, '')
    stream(ctx.res, [chunk(ctx.body.model, { content: 'Hm' }), { error: { message: `quota exceeded for key ${key}` } }])
  },
  /** Thousands of nested quotes: deeper than the Markdown parser's stack. */
  'deeply-nested-answer': (ctx) => {
    const model = ctx.body.model
    stream(ctx.res, [...pieces(`${'>'.repeat(6000)} ${answerText(ctx.mode)}`, 500).map((p) => chunk(model, { content: p })), chunk(model, {}, 'stop')])
  },
  /** A model that asks for a thousand tool calls in one answer. */
  'thousand-tool-calls': (ctx) => {
    const { afterTools, toolName } = stage(ctx.body)
    const model = ctx.body.model
    if (afterTools) return stream(ctx.res, answerEvents(ctx.mode, model))
    const calls = Array.from({ length: 1000 }, (_, i) =>
      chunk(model, { tool_calls: [{ index: i, id: `call_${i}`, type: 'function', function: { name: toolName, arguments: `{"query":"q${i}"}` } }] }),
    )
    stream(ctx.res, [...calls, chunk(model, {}, 'tool_calls')])
  },
}

/**
 * The embedding modes: name -> (inputs, ctx) => [status, body] or a handler result.
 * Vectors are the stand-in's deterministic `vectorFor` of each input.
 */
const itemsOf = (inputs) => inputs.map((text, index) => ({ object: 'embedding', index, embedding: vectorFor(text, EMBED_DIMENSION) }))
export const EMBED_MODES = {
  plain: (inputs) => [200, { object: 'list', data: itemsOf(inputs), model: 'quirk-embed' }],
  'shuffled-with-index': (inputs) => [200, { object: 'list', data: itemsOf(inputs).reverse(), model: 'quirk-embed' }],
  'no-index': (inputs) => [200, { object: 'list', data: itemsOf(inputs).map(({ index: _i, ...rest }) => rest), model: 'quirk-embed' }],
  'repeated-index': (inputs) => [200, { object: 'list', data: itemsOf(inputs).map((d) => ({ ...d, index: 0 })), model: 'quirk-embed' }],
  /** text-embeddings-inference with a batch limit of 2. */
  'batch-limit-413': (inputs) =>
    inputs.length > 2 ? [413, { error: `batch size ${inputs.length} > maximum allowed batch size 2`, error_type: 'Validation' }] : [200, { object: 'list', data: itemsOf(inputs), model: 'quirk-embed' }],
  'echoes-key': (_inputs, ctx) => [401, { error: { message: `Incorrect API key provided: ${ctx.req.headers.authorization ?? ''}` } }],
}

/** Starts the server. Requests to the mode "current" play the mode last given to `setCurrent`. */
export async function startEndpointModes() {
  const log = []
  let current = 'plain'
  const server = http.createServer((req, res) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => {
      if (req.method === 'OPTIONS') return sendJson(res, 204, '')
      const [, named, ...rest] = (req.url ?? '').split('?')[0].split('/')
      const mode = named === 'current' ? current : named
      const path = `/${rest.join('/')}`
      let body = null
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'))
      } catch {
        /* answered below */
      }
      const entry = { mode, path, body, status: 0 }
      log.push(entry)
      const status = res.writeHead.bind(res)
      res.writeHead = (code, ...more) => ((entry.status = code), status(code, ...more))
      const ctx = { req, res, body, mode }
      if (path === '/v1/chat/completions' && CHAT_MODES[mode]) return CHAT_MODES[mode](ctx)
      if (path === '/v1/embeddings' && EMBED_MODES[mode]) {
        const inputs = Array.isArray(body?.input) ? body.input : [String(body?.input ?? '')]
        const [code, answer] = EMBED_MODES[mode](inputs, ctx)
        return sendJson(res, code, answer)
      }
      sendJson(res, 404, { error: { message: `no mode ${mode} for ${path}` } })
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  return {
    base: (mode) => `http://127.0.0.1:${port}/${mode}/v1`,
    setCurrent: (mode) => void (current = mode),
    /** The requests of one mode, with the status each got. */
    requests: (mode) => log.filter((e) => e.mode === mode),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.()
        server.close(() => resolve())
      }),
  }
}
