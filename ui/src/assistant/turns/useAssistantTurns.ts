// What the reader panel and the thought page show of an assistant store's
// turns: the last turn, the status line, the error text, and which work logs
// are open (a running turn's is; it closes once the turn ends; the user's
// toggles stand in between).
import { computed, ref, watch } from 'vue'
import { errorCodeText } from '../../shell/errorText'
import { panelStatus, statusText } from '../reader/panelRules'
import type { AssistantTurn } from './turnModel'

interface TurnSource {
  readonly turns: AssistantTurn[]
  readonly error: string | null
  readonly streaming: boolean
}

export function useAssistantTurns(ai: TurnSource, t: (key: string, values?: Record<string, unknown>) => string) {
  const turns = computed(() => ai.turns)
  const lastTurn = computed<AssistantTurn | null>(() => turns.value.at(-1) ?? null)
  const status = computed(() => panelStatus(ai.error, ai.streaming, lastTurn.value))
  const statusLine = computed(() => statusText(status.value, lastTurn.value, t))
  const shownError = computed(() => {
    const raw = (ai.error ?? '').trim() || (lastTurn.value?.error ?? '').trim()
    return raw ? errorCodeText(raw) : ''
  })

  const workOpen = ref<Record<string, boolean>>({})
  const seenStatus = new Map<string, string>()
  watch(
    turns,
    (list) => {
      const next = { ...workOpen.value }
      for (const turn of list) {
        const before = seenStatus.get(turn.id)
        if (turn.status === 'running') next[turn.id] = true
        else if (before === undefined) next[turn.id] ??= false
        else if (before === 'running') next[turn.id] = false
        seenStatus.set(turn.id, turn.status)
      }
      workOpen.value = next
    },
    { immediate: true },
  )

  return { turns, lastTurn, status, statusLine, shownError, workOpen }
}
