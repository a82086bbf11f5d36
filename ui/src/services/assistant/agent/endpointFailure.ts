// The failures of a chat endpoint that the user mends in the settings, as the
// codes the assistants show with the address to check after ": " — a server
// that does not answer ("endpoint_unreachable") and an address that answered
// "not found" ("endpoint_not_found"). Any other failure keeps its own text.

// How the page engines word a request that got no answer (Chromium, WebKit,
// Firefox, Node), and the AI SDK's wrapper of them.
const NO_ANSWER = /^(failed to fetch|load failed|fetch failed|networkerror when attempting to fetch resource\.?)$|^cannot connect to api\b/i

// The SDK wraps a failure in retries and causes; a few levels are enough.
const MAX_DEPTH = 4

interface FailureLike {
  message?: unknown
  statusCode?: unknown
  url?: unknown
  data?: unknown
  lastError?: unknown
  cause?: unknown
}

/** The coded text of a failed request to `address`, or null when the failure is of another kind. */
export function endpointFailure(err: unknown, address: string): string | null {
  let e: unknown = err
  for (let depth = 0; depth < MAX_DEPTH && e && typeof e === 'object'; depth++) {
    const f = e as FailureLike
    if (typeof f.statusCode === 'number') {
      // A 404 whose body names an error (an unknown model, say) keeps the server's words.
      if (f.statusCode !== 404 || f.data !== undefined) return null
      const url = typeof f.url === 'string' && f.url.trim() ? f.url.trim() : address
      return `endpoint_not_found: ${url}`
    }
    if (typeof f.message === 'string' && NO_ANSWER.test(f.message.trim())) return `endpoint_unreachable: ${address}`
    e = f.lastError ?? f.cause
  }
  return null
}
