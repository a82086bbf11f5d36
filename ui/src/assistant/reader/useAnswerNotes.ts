// The reader panel's side of saving answers as notes: the anchor a turn saves
// at, whether it can, and the messages each outcome shows.
import type { ComputedRef } from 'vue'
import { useReaderAnnotationsStore } from '../../reader/readerAnnotationsStore'
import type { useReaderStore } from '../../reader/readerStore'
import type { ReaderLocatorRange } from '../../services/reader/types'
import type { useToast } from '../../shared/toast'
import { answerText } from '../../services/assistant/agent/answerCleanup'
import type { AnchorSelection, AssistantTurn } from '../turns/turnModel'
import { ANSWER_NOTE_STYLE, createAnswerNoteSaver } from './answerNotes'

export function useAnswerNotes(
  reader: ReturnType<typeof useReaderStore>,
  chapter: ComputedRef<AnchorSelection | null>,
  t: (key: string) => string,
  toast: ReturnType<typeof useToast>,
) {
  const marks = useReaderAnnotationsStore()
  const saver = createAnswerNoteSaver({
    annotations: () => marks.annotations,
    createNote: (range, noteText, excerpt) => reader.createNote(range as ReaderLocatorRange, noteText, { ...ANSWER_NOTE_STYLE }, excerpt),
  })

  function selection(): AnchorSelection | null {
    const sel = reader.selection
    return sel ? { range: sel.range, text: sel.text } : null
  }

  /** Done, and some anchor exists: the turn's own text, a selection or the chapter. */
  function ready(turn: AssistantTurn): boolean {
    return turn.status === 'done' && (!!turn.anchorSelection?.text.trim() || !!reader.selection || !!chapter.value)
  }

  /** Saves `text` (else the turn's answer) at the turn's anchor. */
  async function save(turn: AssistantTurn, text?: string) {
    const { outcome, error } = await saver.save(text ?? answerText(turn.assistant.answerMarkdown), turn.anchorSelection, {
      selection: selection(),
      chapter: chapter.value,
    })
    if (outcome === 'no_range') toast.warning(t('reader.assistant.actions.exportRequiresSelection'))
    else if (outcome === 'duplicate') toast.info(t('reader.assistant.actions.exportIdeaDuplicate'))
    else if (outcome === 'saved') toast.success(t('reader.assistant.actions.exportedIdea'))
    else if (outcome === 'failed') toast.error((error instanceof Error && error.message.trim()) || t('reader.annotation.noteSaveFailed'))
  }

  return { ready, save }
}
