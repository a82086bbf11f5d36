// The turns a list draws: a long session opens with its last turns only, and
// earlier ones join, a slice at a time, when the top of the list comes into
// view; the place the reader looks at stays where it was. Turns asked while
// the list is open always join. Without IntersectionObserver every turn is drawn.
import { computed, nextTick, onBeforeUnmount, ref, watch, type Ref } from 'vue'

const REACH_PX = 400

export function useTurnWindow<T>(turns: Ref<T[]>, list: Ref<HTMLElement | null>, first = 12, step = 20) {
  const start = ref(0)
  const top = ref<HTMLElement | null>(null)
  const watching = typeof IntersectionObserver !== 'undefined'
  let seen: T[] = []

  watch(
    turns,
    (all) => {
      // A session opened or cleared (not turns added at the end): begin again from its last turns.
      const replaced = all.length < seen.length || (seen.length > 0 && all[0] !== seen[0]) || (seen.length === 0 && all.length > 1)
      if (replaced) start.value = watching ? Math.max(0, all.length - first) : 0
      seen = all
    },
    { immediate: true },
  )

  const shown = computed(() => (start.value === 0 ? turns.value : turns.value.slice(start.value)))
  const hidden = computed(() => start.value)

  function showEarlier(): void {
    const box = list.value
    if (start.value === 0 || !box) return
    const fromBottom = box.scrollHeight - box.scrollTop
    start.value = Math.max(0, start.value - step)
    void nextTick(() => {
      box.scrollTop = box.scrollHeight - fromBottom
      // Still in reach (short turns): the observer will not say so again.
      if (nearTop()) showEarlier()
    })
  }

  function nearTop(): boolean {
    const el = top.value
    const box = list.value
    return !!el && !!box && el.getBoundingClientRect().bottom >= box.getBoundingClientRect().top - REACH_PX
  }

  let observer: IntersectionObserver | null = null
  watch(
    [top, list],
    ([el, box]) => {
      observer?.disconnect()
      observer = null
      if (!watching || !el || !box) return
      observer = new IntersectionObserver((entries) => {
        if (entries.some((e) => e.isIntersecting)) showEarlier()
      }, { root: box, rootMargin: `${REACH_PX}px 0px 0px 0px` })
      observer.observe(el)
    },
    { flush: 'post' },
  )
  onBeforeUnmount(() => observer?.disconnect())

  return { shown, hidden, top }
}
