// Short messages shown at the top of the window. A toast whose kind and
// trimmed text equal one shown less than 900 ms ago is dropped.
import type { MessageApi, MessageOptions, MessageReactive } from 'naive-ui'
import { h } from 'vue'

export type ToastKind = 'info' | 'success' | 'warning' | 'error'

export const TOAST_DURATIONS: Record<ToastKind, number> = { success: 1800, warning: 2200, error: 3200, info: 2000 }
const REPEAT_WINDOW_MS = 900
const ACTION_ROW = { display: 'inline-flex', alignItems: 'center', gap: '12px' }
const ACTION_BUTTON = {
  border: '0',
  borderRadius: '6px',
  padding: '2px 10px',
  background: 'rgba(0, 122, 255, 0.12)',
  color: '#007aff',
  font: 'inherit',
  fontWeight: '600',
  cursor: 'pointer',
}

let api: MessageApi | null = null
const recent = new Map<string, number>()

/** Set by the root component from inside the message provider. */
export function bindToastApi(messageApi: MessageApi | null): void {
  api = messageApi
}

export function shouldShow(kind: ToastKind, text: unknown, now: number, seen: Map<string, number> = recent): boolean {
  if (typeof text !== 'string' || text.trim() === '') return true
  const key = `${kind}\u0000${text.trim()}`
  const last = seen.get(key)
  if (last !== undefined && now - last < REPEAT_WINDOW_MS) return false
  seen.set(key, now)
  return true
}

function show(kind: ToastKind, text: string, options: MessageOptions = {}): MessageReactive | undefined {
  if (!shouldShow(kind, text, Date.now())) return undefined
  return api?.[kind](text, {
    duration: TOAST_DURATIONS[kind],
    icon: undefined,
    closable: false,
    keepAliveOnHover: false,
    showIcon: false,
    ...options,
  })
}

/**
 * A toast with one button (an "Undo"), shown for `durationMs` (0: until
 * closed through the returned handle): pressing the
 * button closes it and runs `onAction`. The returned handle closes it early.
 */
function showWithAction(
  kind: ToastKind,
  text: string,
  action: { label: string; onAction: () => void },
  durationMs: number,
): { close: () => void } {
  let shown: MessageReactive | undefined
  const press = () => {
    shown?.destroy()
    action.onAction()
  }
  const content = () =>
    h('span', { style: ACTION_ROW }, [
      h('span', text),
      h('button', { type: 'button', style: ACTION_BUTTON, 'data-testid': 'toast-action', onClick: press }, action.label),
    ])
  shown = api?.[kind](content, { duration: durationMs, icon: undefined, closable: false, keepAliveOnHover: false, showIcon: false })
  return { close: () => shown?.destroy() }
}

export function useToast() {
  return {
    info: (text: string, options?: MessageOptions) => show('info', text, options),
    success: (text: string, options?: MessageOptions) => show('success', text, options),
    warning: (text: string, options?: MessageOptions) => show('warning', text, options),
    error: (text: string, options?: MessageOptions) => show('error', text, options),
    withAction: showWithAction,
  }
}
