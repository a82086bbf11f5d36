// What the reader panel and the thought page do alike around their assistant
// store: the input with its mentions and images, sending, Retry and
// Regenerate, copying, the report draft, the session history and the scroll
// that follows the answer. Each screen adds only its own options to a
// question (the reader's mode and anchor, the thought page's task).
import { ref } from 'vue'
import { runtime } from '../../services/runtime'
import { useToast } from '../../shared/toast'
import { useImageAttachments } from '../images/useImageAttachments'
import type AssistantMentions from '../mentions/AssistantMentions.vue'
import type { MentionEntry } from '../mentions/mentionRules'
import { reportMailto } from '../reader/panelRules'
import type { AskOptions } from '../assistantStore'
import type AssistantComposer from './AssistantComposer.vue'
import type { AssistantTurn } from './turnModel'
import { useAssistantTurns } from './useAssistantTurns'
import { useScrollToEnd } from './useScrollToEnd'
import { useTurnWindow } from './useTurnWindow'

export interface PanelStore {
  readonly turns: AssistantTurn[]
  readonly error: string | null
  readonly streaming: boolean
  readonly engine: string
  ask(question: string, options?: AskOptions): Promise<void>
  openSession(id: string): Promise<void>
  deleteSession(id: string): Promise<void>
  clearAllSessions(): Promise<void>
  newSession(): Promise<void>
}

type Translate = (key: string, values?: Record<string, unknown>) => string

/** The options a turn was asked with, for Retry and Regenerate: its mode or task, references, images and anchor. */
export function askedWith(turn: AssistantTurn): AskOptions {
  return {
    ...(turn.mode ? { mode: turn.mode } : {}),
    ...(turn.task ? { task: turn.task } : {}),
    contexts: turn.references,
    imageAttachments: turn.imageAttachments,
    anchorSelection: turn.anchorSelection ?? null,
  }
}

const messageOf = (err: unknown) => (err instanceof Error && err.message) || String(err)

export function useAssistantPanel(ai: PanelStore, t: Translate, texts: { imageAttachFailed: string }) {
  const toast = useToast()
  const fail = (err: unknown) => toast.error(messageOf(err))

  const input = ref('')
  const composer = ref<InstanceType<typeof AssistantComposer> | null>(null)
  const mentions = ref<InstanceType<typeof AssistantMentions> | null>(null)
  const chips = ref<MentionEntry[]>([])
  const listEnd = ref<HTMLElement | null>(null)
  const historyButton = ref<HTMLElement | null>(null)
  const historyOpen = ref(false)

  const shown = useAssistantTurns(ai, t)
  const { turns, lastTurn, status, shownError } = shown

  const images = useImageAttachments({
    engine: () => ai.engine,
    failText: () => t(texts.imageAttachFailed),
    engineText: () => t('assistantErrors.image_requires_claude_code'),
    warn: (text) => toast.warning(text),
    error: (text) => toast.error(text),
  })

  // ---- asking -------------------------------------------------------------

  function clearMentions() {
    chips.value = []
    mentions.value?.close()
  }

  function runAsk(question: string, options: AskOptions) {
    void ai.ask(question, options).catch(fail)
  }

  /** Sends the trimmed input with the chips and images; an empty input only closes the mention list. */
  function send(options: AskOptions) {
    const question = input.value.trim()
    if (!question) {
      mentions.value?.close()
      return
    }
    const attached = images.images.value
    if (attached.length && !images.allowed()) return
    runAsk(question, { ...options, contexts: chips.value.map((c) => c.context), imageAttachments: attached })
    input.value = ''
    images.clear()
    clearMentions()
  }

  /** Asks a turn's question again as it was asked (Retry and Regenerate). */
  function again(turn: AssistantTurn | null) {
    if (!turn || !turn.question.trim()) return
    runAsk(turn.question, askedWith(turn))
  }

  async function copy(text: string) {
    const value = text.trim()
    if (!value) return
    try {
      await navigator.clipboard.writeText(value)
      toast.success(t('assistant.chat.copied'))
    } catch (err) {
      toast.error((err instanceof Error && err.message.trim()) || t('assistant.chat.copyFailed'))
    }
  }

  function report() {
    const url = reportMailto({
      subject: t('assistant.controls.reportSubject'),
      context: t('assistant.controls.reportContext'),
      status: status.value,
      error: shownError.value,
      question: lastTurn.value?.question ?? '',
    })
    void runtime.openUrl(url).catch(() => undefined)
  }

  // ---- history ------------------------------------------------------------

  async function pickSession(id: string) {
    historyOpen.value = false
    await ai.openSession(id).catch(fail)
  }
  async function removeSession(id: string) {
    await ai.deleteSession(id).catch(fail)
  }
  async function clearAll() {
    historyOpen.value = false
    clearMentions()
    await ai.clearAllSessions().catch(fail)
  }
  function newChat() {
    clearMentions()
    void ai.newSession().catch(fail)
  }

  // ---- scrolling ----------------------------------------------------------

  useScrollToEnd(listEnd, turns, () => ai.streaming)

  // ---- the turns drawn ----------------------------------------------------

  const listBox = ref<HTMLElement | null>(null)
  const { shown: shownTurns } = useTurnWindow(turns, listBox)

  return {
    ...shown,
    input, composer, mentions, chips, listEnd, historyButton, historyOpen, images, listBox, shownTurns,
    fail, clearMentions, send, again, copy, report, pickSession, removeSession, clearAll, newChat,
  }
}
