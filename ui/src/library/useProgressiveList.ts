// Renders a long list in slices: the first screenful at once, the rest a
// small slice at a time when the page is idle, so the first cards reach the
// screen without waiting for a thousand others and no slice holds up input.
import { computed, onBeforeUnmount, ref, watch, type Ref } from 'vue'

type Cancel = () => void

/** Runs `task` when the page is idle (or after a short delay where idle callbacks do not exist). */
function whenIdle(task: () => void): Cancel {
  if (typeof requestIdleCallback === 'function') {
    const handle = requestIdleCallback(task, { timeout: 200 })
    return () => cancelIdleCallback(handle)
  }
  const handle = setTimeout(task, 16)
  return () => clearTimeout(handle)
}

export function useProgressiveList<T>(items: Ref<T[]>, first: number, step = 24) {
  const shown = ref(first)
  let pending: Cancel | null = null

  function grow() {
    pending = null
    if (shown.value >= items.value.length) return
    shown.value += step
    pending = whenIdle(grow)
  }

  watch(
    () => items.value.length,
    (n) => {
      if (n > shown.value && !pending) pending = whenIdle(grow)
    },
    { immediate: true },
  )

  onBeforeUnmount(() => pending?.())

  return computed(() => (items.value.length <= shown.value ? items.value : items.value.slice(0, shown.value)))
}
