// Keeps a turn list's end in view as its last turn changes: at most one
// scroll a frame, instant while a run streams or when a session opens (a
// smooth scroll per update keeps the page busy with layout), smooth when a
// question is added.
import { onBeforeUnmount, watch, type Ref } from 'vue'
import type { AssistantTurn } from './turnModel'

export function useScrollToEnd(end: Ref<HTMLElement | null>, turns: Ref<AssistantTurn[]>, streaming: () => boolean) {
  let frame: number | null = null
  let smooth = true

  function request(gentle: boolean): void {
    smooth = frame === null ? gentle : smooth && gentle
    if (frame !== null) return
    frame = requestAnimationFrame(() => {
      frame = null
      end.value?.scrollIntoView?.({ behavior: smooth ? 'smooth' : 'auto', block: 'end' })
    })
  }

  watch(
    () => {
      const last = turns.value.at(-1)
      const step = last?.timeline.at(-1)
      return [turns.value.length, streaming(), last?.assistant.answerMarkdown, last?.timeline.length, step?.type === 'note' ? step.text.length : step?.status] as const
    },
    (now, before) => request(!streaming() && now[0] === (before?.[0] ?? 0) + 1),
  )
  onBeforeUnmount(() => {
    if (frame !== null) cancelAnimationFrame(frame)
    frame = null
  })
}
