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
  const v = value.trim()
  if (!v) return true
  try {
    const u = new URL(v)
    return (u.protocol === 'http:' || u.protocol === 'https:') && !!u.host
  } catch {
    return false
  }
}
