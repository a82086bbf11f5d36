// Command wrapper: every command service sends through `shell.invoke`, which
// turns a rejection into one user-visible error naming the command.
import { RUNTIME_NAME, runtime } from './runtime'

export interface Shell {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>
}

export function underlyingMessage(err: unknown): string {
  if (typeof err === 'string') return err
  if (err instanceof Error) return err.message
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message
  }
  return ''
}

export function createShell(): Shell {
  return {
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      try {
        return await runtime.invoke<T>(name, args)
      } catch (err) {
        throw new Error(`${RUNTIME_NAME} invoke failed for "${name}". ${underlyingMessage(err)}`.trim())
      }
    },
  }
}
