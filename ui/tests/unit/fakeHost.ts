// A stand-in for the desktop shell's bridge: records every command and
// answers from a small in-memory `app_kv` table or a per-command handler.
import { vi } from 'vitest'

export type Call = { cmd: string; args: Record<string, unknown> }

export function installFakeHost(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: Call[] = []
  const kv = new Map<string, unknown>()
  const listeners = new Map<string, Set<(payload: unknown) => void>>()
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((cb) => cb(payload))
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) })
    // Let other work interleave, as a real round trip would.
    await new Promise((r) => setTimeout(r, 0))
    if (handlers[cmd]) return handlers[cmd](args)
    if (cmd === 'app_kv_get') return kv.has(args.key as string) ? structuredClone(kv.get(args.key as string)) : null
    if (cmd === 'app_kv_set') {
      kv.set(args.key as string, structuredClone(args.value))
      return { ok: true }
    }
    if (cmd === 'app_kv_remove') {
      kv.delete(args.key as string)
      return { ok: true }
    }
    return null
  })
  ;(window as unknown as { __ZINTH__: unknown }).__ZINTH__ = {
    invoke,
    listen: (event: string, cb: (payload: unknown) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event)!.add(cb)
      return () => listeners.get(event)?.delete(cb)
    },
    assetUrl: (p: string) => `zinth-asset://localhost/${encodeURIComponent(p)}`,
    openDialog: vi.fn(async () => null),
    openUrl: async () => {},
    version: async () => '0.1.43',
    startDragging: () => {},
    onDragDrop: () => () => {},
  }
  return { calls, kv, invoke, emit, commands: () => calls.filter((c) => !c.cmd.startsWith('app_kv_')) }
}

export function removeFakeHost() {
  delete (window as unknown as { __ZINTH__?: unknown }).__ZINTH__
}
