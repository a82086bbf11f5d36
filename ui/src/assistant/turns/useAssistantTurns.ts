// What the reader panel and the thought page show of an assistant store's
// turns: the last turn, the status line, the error text, and which work logs
// are open (a running turn's is; it closes once the turn ends; the user's
// toggles stand in between).
import { computed, reactive, watch } from 'vue'
import { errorCodeText } from '../../shared/errorText'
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

  // One entry per turn, each changed on its own: a turn's log opening redraws that turn only.
  const workOpen = reactive<Record<string, boolean>>({})
  const seenStatus = new Map<string, string>()
  let seen: AssistantTurn[] = []
  watch(
    turns,
    (list) => {
      // Only the turns that are new objects can have changed.
      for (let i = 0; i < list.length; i++) {
        const turn = list[i]
        if (seen[i] === turn) continue
        const before = seenStatus.get(turn.id)
        if (turn.status === 'running') workOpen[turn.id] = true
        else if (before === undefined) workOpen[turn.id] ??= false
        else if (before === 'running') workOpen[turn.id] = false
        seenStatus.set(turn.id, turn.status)
      }
      seen = list
    },
    { immediate: true },
  )
  const setWorkOpen = (open: boolean, turnId: string) => {
    if (workOpen[turnId] !== open) workOpen[turnId] = open
  }

  return { turns, lastTurn, status, statusLine, shownError, workOpen, setWorkOpen }
}
