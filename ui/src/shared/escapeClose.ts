// Popovers close on Escape, as dialogs do, and give focus back to the
// control that opened them. A handler nearer the focus (a text field that
// closes its own editor) marks the key as handled and is left alone.
import { nextTick, onBeforeUnmount, watch, type WatchSource } from 'vue'

/**
 * While `open` is true, Escape anywhere in the window calls `close`. When the
 * popover closes, focus goes back to the element that had it when the popover
 * opened, unless the user has since put it somewhere else.
 */
export function useEscapeClose(open: WatchSource<boolean>, close: () => void): void {
  let opener: HTMLElement | null = null
  let listening = false

  function onKey(e: KeyboardEvent): void {
    if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing) return
    e.preventDefault()
    close()
  }

  function start(): void {
    const active = document.activeElement
    opener = active instanceof HTMLElement && active !== document.body ? active : null
    listening = true
    window.addEventListener('keydown', onKey)
  }

  function stop(): void {
    if (!listening) return
    listening = false
    window.removeEventListener('keydown', onKey)
    const back = opener
    opener = null
    if (!back) return
    void nextTick(() => {
      const now = document.activeElement
      const lost = !now || now === document.body || !now.isConnected
      if (lost && back.isConnected) back.focus()
    })
  }

  watch(
    open,
    (now) => {
      if (now && !listening) start()
      else if (!now) stop()
    },
    { immediate: true },
  )
  onBeforeUnmount(stop)
}
