// Renders a long list in slices: the first screenful at once, the rest over
// the following frames, so the first cards reach the screen without waiting
// for a thousand others.
import { computed, onBeforeUnmount, ref, watch, type Ref } from 'vue'

export function useProgressiveList<T>(items: Ref<T[]>, first = 60, step = 150) {
  const shown = ref(first)
  let frame = 0

  function grow() {
    frame = 0
    if (shown.value >= items.value.length) return
    shown.value += step
    frame = requestAnimationFrame(grow)
  }

  watch(
    () => items.value.length,
    (n) => {
      if (n > shown.value && !frame) frame = requestAnimationFrame(grow)
    },
    { immediate: true },
  )

  onBeforeUnmount(() => frame && cancelAnimationFrame(frame))

  return computed(() => (items.value.length <= shown.value ? items.value : items.value.slice(0, shown.value)))
}
