// Engine ids and model choices of the reader assistant.

export type EngineId = 'zinth' | 'claude_code' | 'codex'

export function normalizeEngine(value: unknown): EngineId {
  return value === 'claude_code' || value === 'codex' ? value : 'zinth'
}

export const CLAUDE_MODELS = [
  { value: 'haiku', label: 'Haiku' },
  { value: 'sonnet', label: 'Sonnet' },
  { value: 'opus', label: 'Opus' },
]

export function normalizeClaudeModel(value: unknown): string {
  const m = typeof value === 'string' ? value.trim() : ''
  return CLAUDE_MODELS.some((o) => o.value === m) ? m : 'sonnet'
}

const SIGN_OUT_ERRORS = new Set(['invalid_token', 'missing_token', 'zinth_not_logged_in'])

/** An error that means the hosted sign-in is no longer valid. */
export const signsOut = (message: unknown) => typeof message === 'string' && SIGN_OUT_ERRORS.has(message.trim().toLowerCase())

/** The fallback title of a session: the trimmed question, cut to 28 characters and "…". */
export function questionTitle(question: string): string {
  const q = question.trim()
  const chars = Array.from(q)
  return chars.length > 28 ? `${chars.slice(0, 28).join('')}…` : q
}
