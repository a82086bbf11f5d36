// A loopback stand-in for the hosted AI and account service, which also
// serves as a "user-configured" OpenAI-compatible embedding endpoint in tests.
//
// - POST …/embeddings (any path ending so): deterministic L2-normalised vectors
//   built from hashes of each input's words, `dimension` long.
// - Scripted answers per path (429, 5xx, content-policy refusals, malformed
//   bodies, or "pass" to answer normally), consumed in order.
// - The account endpoints inside the service's {code, data} envelope, with
//   bearer tokens it issues itself: an authorisation page that redirects with
//   a code (or shows it on the service's callback page), the PKCE check at the
//   token endpoint, single-use refresh tokens, per-call `expires_in`, model
//   strategy variants and counters of the calls.
// - The chat endpoint behind an AI token of scope "chat": a minimal streamed
//   answer, or the handler given as `chat` (see `setChat`).
// - A request log; with `secret` given, each request's client signature is
//   recomputed with that (throwaway) secret and the verdict logged.
//
// Node's own modules only; binds 127.0.0.1 on a free port.
import crypto from 'node:crypto'
import http from 'node:http'

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  'Access-Control-Max-Age': '600',
}

/** The service's page that shows the code of the typed-code sign-in. */
export const SSO_CALLBACK_PATH = '/app/sso-callback'

const escapeHtml = (t) => String(t).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)

export const CONTENT_POLICY_MESSAGE = 'Input rejected: inappropriate content (content policy)'

/** The stand-in's vector for one text: hashed words (and CJK characters) summed, then L2-normalised. */
export function vectorFor(text, dimension) {
  const v = new Float64Array(dimension)
  const tokens = String(text).toLowerCase().match(/[\p{Script=Han}]|[\p{L}\p{N}]+/gu) ?? []
  const add = (token, weight) => {
    const h = crypto.createHash('sha256').update(token).digest()
    for (let i = 0; i < 4; i++) {
      const slot = h.readUInt32LE(i * 8) % dimension
      const sign = h[i * 8 + 4] & 1 ? 1 : -1
      v[slot] += sign * weight
    }
  }
  if (tokens.length === 0) add(`\u0000${text}`, 1)
  for (const t of tokens) add(t, 1)
  let norm = 0
  for (const x of v) norm += x * x
  norm = Math.sqrt(norm)
  if (norm === 0) {
    v[0] = 1
    norm = 1
  }
  return Array.from(v, (x) => x / norm)
}

/** The signature the client must send: HMAC-SHA256 over the five lines, Base64. */
export function expectedSignature({ secret, method, url, origin, fingerprint, timestamp }) {
  const message = [method.toUpperCase(), url, origin, fingerprint, String(timestamp)].join('\n')
  return crypto.createHmac('sha256', Buffer.from(secret, 'utf8')).update(Buffer.from(message, 'utf8')).digest('base64')
}

// Ready-made scripted answers.
export const answers = {
  pass: 'pass',
  status: (status, body = { error: { message: `stand-in status ${status}` } }) => ({ status, body }),
  rateLimited: () => ({ status: 429, body: { error: { message: 'rate limited' } } }),
  serverError: (status = 503) => ({ status, body: { error: { message: 'service unavailable' } } }),
  contentPolicy: () => ({ status: 400, body: { error: { message: CONTENT_POLICY_MESSAGE } } }),
  /** `kind`: "not-json", "no-data", "short" (one vector fewer than inputs), "not-list", "empty-vector". */
  malformed: (kind = 'not-json') => ({ status: 200, malformed: kind }),
  /** A network-level failure: the connection is closed without an answer. */
  drop: () => ({ drop: true }),
}

/**
 * Starts the stand-in.
 * options: `dimension` (8), `secret` (verify client signatures), `origin` (the
 * client origin to expect; default: the request's Origin header, else the
 * empty text), `requireSignature` (refuse unsigned or badly signed requests),
 * `apiKey` (bearer key demanded by the non-hosted embeddings path),
 * `blockInputsContaining` (texts whose presence in an input draws a content
 * refusal), `latencyMs` (delay before each embedding answer), `tokenTtlSec`
 * (default `expires_in`), `email` (the one user's), `chat` (chat handler).
 */
export async function startHostedStandIn(options = {}) {
  let dimension = options.dimension ?? 8
  const blocked = [...(options.blockInputsContaining ?? [])]
  const scripts = new Map()
  const log = []
  const accountTokens = new Map() // access token -> user
  const refreshTokens = new Map() // refresh token -> user
  const aiTokens = new Map() // ai token -> scope list
  const codes = new Map() // code -> { user, challenge }
  const user = { id: 'user-1', email: options.email ?? 'reader@example.test' }
  let ttl = options.tokenTtlSec ?? 3600
  const expiresQueue = { token: [], refresh: [], ai: [] }
  const counts = { authorize: 0, token: 0, refresh: 0, aiToken: 0, me: 0, plan: 0, logout: 0, chat: 0 }
  let strategy = { chat: { 'stand-in-chat': {} } }
  let planShape = 'modelStrategy'
  let chatHandler = options.chat ?? null
  let counter = 0
  const issue = (prefix) => `${prefix}-${++counter}-${crypto.randomBytes(6).toString('hex')}`

  const server = http.createServer((req, res) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => {
      handle(req, res, Buffer.concat(chunks).toString('utf8')).catch((err) => {
        if (!res.headersSent) send(res, 500, { error: { message: String(err?.message ?? err) } })
      })
    })
  })

  function send(res, status, body, extra = {}) {
    const text = typeof body === 'string' ? body : JSON.stringify(body)
    res.writeHead(status, { 'Content-Type': 'application/json', ...CORS, ...extra })
    res.end(text)
  }

  function checkSignature(req) {
    const h = req.headers
    const present = typeof h['x-client-signature'] === 'string'
    const entry = {
      present,
      clientId: h['x-client-id'] ?? null,
      fingerprint: h['x-client-fingerprint'] ?? null,
      timestamp: h['x-client-timestamp'] ?? null,
      valid: null,
    }
    if (present && options.secret) {
      const url = `http://${h.host}${req.url}`
      const origin = options.origin ?? h.origin ?? ''
      entry.valid =
        expectedSignature({
          secret: options.secret,
          method: req.method,
          url,
          origin,
          fingerprint: String(h['x-client-fingerprint'] ?? ''),
          timestamp: String(h['x-client-timestamp'] ?? ''),
        }) === h['x-client-signature']
    }
    return entry
  }

  const bearer = (req) => /^bearer\s+(.+)$/i.exec(String(req.headers.authorization ?? ''))?.[1]?.trim() ?? null

  function nextScripted(path) {
    const queue = scripts.get(path)
    if (!queue || queue.length === 0) return null
    const step = queue[0]
    if (typeof step === 'object' && step !== null && Number.isInteger(step.times) && step.times > 1) step.times -= 1
    else queue.shift()
    return step
  }

  async function handle(req, res, rawBody) {
    const url = new URL(req.url, `http://${req.headers.host}`)
    const path = url.pathname
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...CORS,
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
      })
      res.end()
      return
    }
    let body = null
    try {
      body = rawBody.trim() ? JSON.parse(rawBody) : null
    } catch {
      body = null
    }
    const headers = { ...req.headers }
    const entry = { method: req.method, path, query: url.search, headers, body, rawBody, signature: checkSignature(req), at: Date.now() }
    log.push(entry)

    const browserPage = path === '/api/app/auth/authorize' || path === SSO_CALLBACK_PATH
    if (options.requireSignature && !browserPage && entry.signature.valid !== true) {
      send(res, 401, { error: { code: 'invalid_client_signature', message: 'invalid client signature' } })
      return
    }

    const step = nextScripted(path)
    if (step && step !== 'pass') {
      entry.scripted = true
      if (step.drop) {
        req.socket.destroy()
        return
      }
      if (!step.malformed) {
        send(res, step.status ?? 500, step.body ?? '', step.headers)
        return
      }
    }

    if (path.endsWith('/embeddings') && req.method === 'POST') {
      await embeddings(req, res, path, body, step?.malformed ?? null)
      return
    }
    if (path === '/api/v1/ai/chat/completions' && req.method === 'POST') {
      counts.chat += 1
      const scope = aiTokens.get(bearer(req) ?? '')
      if (!scope || !scope.includes('chat')) {
        send(res, 401, { error: { message: 'unauthorized' } })
        return
      }
      if (chatHandler) await chatHandler(req, res, body, { cors: CORS, send: (status, b, extra) => send(res, status, b, extra) })
      else chat(req, res, body)
      return
    }
    if (path === '/v1/chat/completions' && req.method === 'POST' && chatHandler) return chatHandler(req, res, body, { cors: CORS })
    if (path === SSO_CALLBACK_PATH) {
      const code = url.searchParams.get('code') ?? ''
      send(res, 200, `<!doctype html><title>code</title><p>Your code: <code id="sso-code">${escapeHtml(code)}</code></p>`, {
        'Content-Type': 'text/html; charset=utf-8',
      })
      return
    }
    if (path.startsWith('/api/app/')) {
      account(req, res, path, body ?? {})
      return
    }
    send(res, 404, { error: { message: `no route ${path}` } })
  }

  async function embeddings(req, res, path, body, malformed) {
    const token = bearer(req)
    if (path.startsWith('/api/v1/ai/')) {
      const scope = aiTokens.get(token ?? '')
      if (!scope || !scope.includes('embedding')) {
        send(res, 401, { error: { message: 'unauthorized' } })
        return
      }
    } else if (options.apiKey && token !== options.apiKey) {
      send(res, 401, { error: { message: 'invalid api key' } })
      return
    }
    const inputs = Array.isArray(body?.input) ? body.input : typeof body?.input === 'string' ? [body.input] : null
    if (!inputs || inputs.some((x) => typeof x !== 'string')) {
      send(res, 400, { error: { message: 'input must be a list of texts' } })
      return
    }
    if (inputs.some((x) => blocked.some((b) => x.includes(b)))) {
      send(res, 400, { error: { message: CONTENT_POLICY_MESSAGE } })
      return
    }
    if (options.latencyMs) await new Promise((r) => setTimeout(r, options.latencyMs))
    const dim = Number.isFinite(body?.dimensions) && body.dimensions > 0 ? body.dimensions : dimension
    let data = inputs.map((text, index) => ({ object: 'embedding', index, embedding: vectorFor(text, dim) }))
    if (malformed === 'not-json') return send(res, 200, '{"data": [')
    if (malformed === 'no-data') return send(res, 200, { object: 'list', model: body?.model })
    if (malformed === 'short') data = data.slice(0, -1)
    if (malformed === 'not-list') data = data.map((d) => ({ ...d, embedding: 'x' }))
    if (malformed === 'empty-vector') data = data.map((d) => ({ ...d, embedding: [] }))
    send(res, 200, { object: 'list', data, model: body?.model ?? 'stand-in', usage: { prompt_tokens: inputs.length } })
  }

  function chat(req, res, body) {
    const last = Array.isArray(body?.messages) ? body.messages.at(-1) : null
    const text = `stand-in answer: ${typeof last?.content === 'string' ? last.content : ''}`
    res.writeHead(200, { 'Content-Type': 'text/event-stream', ...CORS })
    for (const piece of text.match(/.{1,8}/gs) ?? []) {
      res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: piece } }] })}\n\n`)
    }
    res.end('data: [DONE]\n\n')
  }

  const ok = (res, data) => send(res, 200, { code: 0, message: 'ok', data })
  const fail = (res, status, code, message) => send(res, status, { code: status, error: { code, message } })

  const expiresIn = (kind) => (expiresQueue[kind].length ? expiresQueue[kind].shift() : ttl)

  function tokenPair(u, kind) {
    const access = issue('acc')
    const refresh = issue('ref')
    accountTokens.set(access, u)
    refreshTokens.set(refresh, u)
    return { access_token: access, refresh_token: refresh, token_type: 'Bearer', expires_in: expiresIn(kind) }
  }

  const s256 = (verifier) => crypto.createHash('sha256').update(String(verifier), 'utf8').digest('base64url')

  function planAnswer() {
    if (planShape === 'model_strategy') return { model_strategy: strategy }
    if (planShape === 'plan') return { plan: { name: 'stand-in', modelStrategy: strategy } }
    if (planShape === 'none') return { plan: { name: 'stand-in' } }
    return { modelStrategy: strategy }
  }

  function account(req, res, path, body) {
    if (path === '/api/app/auth/authorize') {
      counts.authorize += 1
      const query = url0(req).searchParams
      const code = issue('code')
      codes.set(code, { user, challenge: query.get('code_challenge') ?? '' })
      const redirect = query.get('redirect_uri')
      const state = query.get('state') ?? ''
      if (redirect) {
        res.writeHead(302, { Location: `${redirect}?code=${encodeURIComponent(code)}&state=${encodeURIComponent(state)}` })
        res.end()
      } else send(res, 200, `<p>code: ${code}</p>`, { 'Content-Type': 'text/html' })
      return
    }
    if (path === '/api/app/auth/token') {
      counts.token += 1
      const issued = codes.get(body.code)
      if (!issued) return fail(res, 400, 'verification_code_invalid', 'verification code invalid')
      codes.delete(body.code)
      // PKCE: the verifier's S256 must be the challenge sent to the authorisation page.
      if (issued.challenge && s256(body.code_verifier ?? '') !== issued.challenge) {
        return fail(res, 400, 'pkce_verification_failed', 'code verifier does not match the challenge')
      }
      return ok(res, { ...tokenPair(issued.user, 'token'), user: issued.user })
    }
    if (path === '/api/app/auth/refresh') {
      counts.refresh += 1
      const u = refreshTokens.get(body.refresh_token)
      if (!u) return fail(res, 401, 'token_expired', 'refresh token expired')
      // Single use: a second refresh with the same token is refused.
      refreshTokens.delete(body.refresh_token)
      return ok(res, tokenPair(u, 'refresh'))
    }
    if (path === '/api/app/auth/logout') {
      counts.logout += 1
      accountTokens.delete(bearer(req) ?? '')
      return ok(res, {})
    }
    const u = accountTokens.get(bearer(req) ?? '')
    if (!u) return fail(res, 401, 'unauthorized', 'unauthorized')
    if (path === '/api/app/user/me') {
      counts.me += 1
      return ok(res, u)
    }
    if (path === '/api/app/user/plan') {
      counts.plan += 1
      return ok(res, planAnswer())
    }
    if (path === '/api/app/ai/token') {
      counts.aiToken += 1
      const scope = Array.isArray(body.scope) && body.scope.length ? body.scope : ['chat']
      const token = issue('ai')
      aiTokens.set(token, scope)
      return ok(res, { ai_access_token: token, expires_in: expiresIn('ai'), scope })
    }
    fail(res, 404, 'not_found', `no route ${path}`)
  }

  const url0 = (req) => new URL(req.url, `http://${req.headers.host}`)

  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', resolve)
  })
  const { port } = server.address()
  const baseUrl = `http://127.0.0.1:${port}`

  return {
    baseUrl,
    /** The hosted embedding base (needs an AI token of scope "embedding"). */
    hostedEmbeddingBase: `${baseUrl}/api/v1/ai`,
    /** A plain OpenAI-compatible base; posts go to `${plainEmbeddingBase}/embeddings`. */
    plainEmbeddingBase: `${baseUrl}/v1`,
    get dimension() {
      return dimension
    },
    setDimension(n) {
      dimension = n
    },
    /** Queues answers for one path (e.g. "/v1/embeddings"); a step may carry `times`. */
    script(path, steps) {
      const queue = scripts.get(path) ?? []
      queue.push(...steps.map((s) => (typeof s === 'object' && s !== null ? { ...s } : s)))
      scripts.set(path, queue)
    },
    clearScripts() {
      scripts.clear()
    },
    blockInputsContaining(text) {
      blocked.push(text)
    },
    /** Every request so far (method, path, headers, parsed body, signature verdict). */
    requests: (path) => (path ? log.filter((e) => e.path === path) : [...log]),
    clearLog() {
      log.length = 0
    },
    /** Issues an AI token directly (tests that skip the sign-in). */
    issueAiToken(scope = ['chat', 'embedding']) {
      const token = issue('ai')
      aiTokens.set(token, scope)
      return token
    },
    /** Issues an authorisation code as the sign-in page would (`challenge`: the PKCE challenge it is bound to). */
    issueCode(challenge = '') {
      const code = issue('code')
      codes.set(code, { user, challenge })
      return code
    },
    /** Issues an account token pair directly (tests that start signed in). */
    issueTokens() {
      return tokenPair(user, 'token')
    },
    /** Refuses every account, refresh and AI token issued so far (a session ended by the service). */
    revokeTokens() {
      accountTokens.clear()
      refreshTokens.clear()
      aiTokens.clear()
    },
    /** `expires_in` of the next answers of one kind ("token", "refresh" or "ai"), one value per call. */
    queueExpiresIn(kind, values) {
      expiresQueue[kind].push(...values)
    },
    /** `expires_in` of every later answer without a queued value. */
    setTokenTtl(seconds) {
      ttl = seconds
    },
    /** The model strategy, and where the plan answer puts it ("modelStrategy", "model_strategy", "plan" or "none"). */
    setModelStrategy(next, shape = 'modelStrategy') {
      strategy = next
      planShape = shape
    },
    /** Answers chat requests that carry a chat token: handler(req, res, body, { cors, send }). Null: the minimal answer. */
    setChat(handler) {
      chatHandler = handler
    },
    /** Calls per endpoint since start (or the last `resetCounts`). */
    counts,
    resetCounts() {
      for (const k of Object.keys(counts)) counts[k] = 0
    },
    user,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.()
        server.close(() => resolve())
      }),
  }
}
