// Error texts from an endpoint can echo what was sent to it ("Incorrect API
// key: Bearer sk-…"). Before such a text leaves the front end (shown, stored,
// handed to an agent), the secrets of the request are cut out of it.

export const REDACTED = '[redacted]'

// Shorter values would cut ordinary words out of a message.
const MIN_SECRET_LENGTH = 6

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/** `text` with every occurrence of each secret, as given and URL-encoded, replaced by "[redacted]". */
export function redactSecrets(text: string, secrets: Iterable<unknown>): string {
  const forms = new Set<string>()
  for (const s of secrets) {
    if (typeof s !== 'string') continue
    const value = s.trim()
    if (value.length < MIN_SECRET_LENGTH) continue
    forms.add(value)
    forms.add(encodeURIComponent(value))
  }
  if (forms.size === 0 || !text) return text
  // Longest first, so a secret that contains another is cut whole.
  const pattern = [...forms].sort((a, b) => b.length - a.length).map(escapeRegExp).join('|')
  return text.replace(new RegExp(pattern, 'g'), REDACTED)
}

/** The credential values of request headers: bearer tokens and headers named like keys, tokens or secrets. */
export function headerSecrets(headers: Record<string, string> | undefined): string[] {
  const out: string[] = []
  for (const [name, value] of Object.entries(headers ?? {})) {
    if (typeof value !== 'string' || !/auth|key|token|secret|cookie/i.test(name)) continue
    out.push(value)
    const bearer = /^\s*(?:bearer|basic|token)\s+(.+)$/i.exec(value)
    if (bearer) out.push(bearer[1])
  }
  return out
}
