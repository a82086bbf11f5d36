// The turns a list draws: a long session opens with its last turns only, and
// earlier ones join, a slice at a time, when the reader scrolls near the top
// of the list (or the turns drawn do not fill it); the place the reader looks
// at stays where it was. Turns asked while the list is open always join.
import { computed, nextTick, onBeforeUnmount, ref, watch, type Ref } from 'vue'

const REACH_PX = 400
const SETTLE_FRAMES = 30

export function useTurnWindow<T>(turns: Ref<T[]>, list: Ref<HTMLElement | null>, first = 12, step = 20) {
  const start = ref(0)
  let seen: T[] = []
  let settleFrame = 0

  watch(
    turns,
    (all) => {
      // A session opened or cleared (not turns added at the end): begin again from its last turns.
      const replaced = all.length < seen.length || (seen.length > 0 && all[0] !== seen[0]) || (seen.length === 0 && all.length > 1)
      seen = all
      if (!replaced) return
      start.value = Math.max(0, all.length - first)
      if (start.value > 0) settle()
    },
    { immediate: true },
  )

  const shown = computed(() => (start.value === 0 ? turns.value : turns.value.slice(start.value)))

  // A session just opened is shown at its end, kept there while the turns' sizes settle (answers
  // drawn, turns out of view given their estimated size), a few frames at most; then, if its last
  // turns do not fill the list, earlier ones join.
  function settle(): void {
    if (typeof requestAnimationFrame !== 'function') return
    cancelAnimationFrame(settleFrame)
    let height = -1
    let still = 0
    let frames = 0
    const frame = () => {
      const box = list.value
      if (!box) return
      box.scrollTop = box.scrollHeight
      still = box.scrollHeight === height ? still + 1 : 0
      height = box.scrollHeight
      if (still < 2 && ++frames < SETTLE_FRAMES) settleFrame = requestAnimationFrame(frame)
      else if (nearTop()) showEarlier()
    }
    settleFrame = requestAnimationFrame(frame)
  }

  function nearTop(): boolean {
    const box = list.value
    return !!box && box.scrollTop <= REACH_PX
  }

  function showEarlier(): void {
    const box = list.value
    if (start.value === 0 || !box) return
    const fromBottom = box.scrollHeight - box.scrollTop
    start.value = Math.max(0, start.value - step)
    void nextTick(() => {
      box.scrollTop = box.scrollHeight - fromBottom
    })
  }

  const onScroll = () => {
    if (start.value > 0 && nearTop()) showEarlier()
  }
  watch(list, (box, before) => {
    before?.removeEventListener('scroll', onScroll)
    box?.addEventListener('scroll', onScroll, { passive: true })
  }, { immediate: true })
  onBeforeUnmount(() => {
    list.value?.removeEventListener('scroll', onScroll)
    cancelAnimationFrame(settleFrame)
  })

  return { shown }
}
