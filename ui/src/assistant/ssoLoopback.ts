// The back end's one-shot loopback receiver of the sign-in redirect: start it
// with the state the authorisation request carries to get its address, then
// wait for the code the browser brings with that state (a callback with any
// other state is refused and the receiver goes on waiting).
import type { Shell } from '../services/shell'

export interface LoopbackStart {
  redirectUri: string
  port: number | null
}

export interface LoopbackResult {
  code: string
  state: string | null
}

export const SSO_WAIT_LIMIT_MS = 90_000

/** Starts a receiver for `state`; its address is blank when the answer carries none. */
export async function ssoLoopbackStart(shell: Shell, state: string): Promise<LoopbackStart> {
  const answer = (await shell.invoke<Record<string, unknown> | null>('sso_loopback_start', { state })) ?? {}
  const uri = typeof answer.redirect_uri === 'string' ? answer.redirect_uri : typeof answer.redirectUri === 'string' ? answer.redirectUri : ''
  return { redirectUri: uri.trim(), port: typeof answer.port === 'number' ? answer.port : null }
}

/** Waits for the result of the latest start (no time limit of its own). */
export async function ssoLoopbackWait(shell: Shell): Promise<LoopbackResult> {
  const answer = (await shell.invoke<Record<string, unknown> | null>('sso_loopback_wait')) ?? {}
  return {
    code: typeof answer.code === 'string' ? answer.code : '',
    state: typeof answer.state === 'string' ? answer.state : null,
  }
}

/** The promise's outcome, or the error `code` when `ms` pass first. */
export function withinTime<T>(work: Promise<T>, ms: number, code: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(code)), ms)
  })
  return Promise.race([work, limit]).finally(() => clearTimeout(timer))
}
