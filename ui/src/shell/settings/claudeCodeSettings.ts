// The Claude Code path is saved 400 ms after the last keystroke; the timer
// lives outside the dialog, so a pending save still happens when it closes.
import type { ClaudeCodeSettings } from '../../services/settingsRecord'

export type ThinkingBudget = NonNullable<ClaudeCodeSettings['thinkingBudget']>
export const THINKING_BUDGETS: ThinkingBudget[] = ['off', 'low', 'medium', 'high', 'xhigh']
export const PATH_SAVE_DELAY_MS = 400

/** The record to store: the stored one with mode "cli", the trimmed path (absent when blank) and the budget. */
export function mergeClaudeCode(stored: ClaudeCodeSettings | null, path: string, budget: ThinkingBudget): ClaudeCodeSettings {
  const { cliPath: _old, ...rest } = stored ?? {}
  const next: ClaudeCodeSettings = { ...rest, mode: 'cli', thinkingBudget: budget }
  if (path.trim()) next.cliPath = path.trim()
  return next
}

export function createDebouncedSave(save: () => void, delay = PATH_SAVE_DELAY_MS) {
  let timer: ReturnType<typeof setTimeout> | null = null
  return {
    schedule() {
      if (timer) clearTimeout(timer)
      timer = setTimeout(() => {
        timer = null
        save()
      }, delay)
    },
    pending: () => timer !== null,
  }
}

/** Display name of an account: the e-mail's local part, the whole e-mail, or the product name. */
export function accountDisplayName(email: string | null | undefined): string {
  const e = (email ?? '').trim()
  if (!e) return 'zinth'
  const at = e.indexOf('@')
  return at > 0 ? e.slice(0, at) : e
}

/** A base URL the settings accept: blank, or an absolute http(s) address. */
export function validBaseUrl(value: string): boolean {
  return baseUrlProblem(value) === null
}

/**
 * Why a base URL is refused, as a catalogue key, or null when it is accepted:
 * another scheme than http(s), or not a complete address with a host.
 */
export function baseUrlProblem(value: string): string | null {
  const v = value.trim()
  if (!v) return null
  let u: URL
  try {
    u = new URL(v)
  } catch {
    return /^[a-z][a-z0-9+.-]*:/i.test(v) && !/^https?:/i.test(v)
      ? 'settings.provider.baseUrlScheme'
      : 'settings.provider.baseUrlIncomplete'
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return 'settings.provider.baseUrlScheme'
  return u.host ? null : 'settings.provider.baseUrlIncomplete'
}

export const DIMENSION_MAX = 65536

/**
 * The embedding dimension as typed: empty is none; a whole number from 1 to
 * 65536 is taken; anything else is refused (never silently dropped).
 */
export function parseDimension(text: string): { ok: true; value: number | null } | { ok: false } {
  const v = text.trim()
  if (!v) return { ok: true, value: null }
  if (!/^\d+$/.test(v)) return { ok: false }
  const n = Number(v)
  return n >= 1 && n <= DIMENSION_MAX ? { ok: true, value: n } : { ok: false }
}
