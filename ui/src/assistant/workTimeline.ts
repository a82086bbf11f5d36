// What the work timeline shows of each step.
import { shortLine, splitThinking, type SplitNote } from '../shared/markdown/thinkBlocks'

export interface NoteStep {
  id: string
  type: 'note'
  text: string
  createdAt?: number
  updatedAt?: number
}

export interface ToolStep {
  id: string
  type: 'tool'
  callId?: string
  tool?: string
  purpose?: string | null
  args?: unknown
  status: 'running' | 'ok' | 'error'
  startedAt?: number
  endedAt?: number | null
  durationMs?: number | null
  resultPreview?: string | null
  error?: string | null
}

export type WorkStep = NoteStep | ToolStep

export interface TimelineTheme {
  line?: string
  itemBg?: string
  itemBorder?: string
  text?: string
  subtleText?: string
  icon?: string
  ok?: string
  error?: string
}

// Streaming appends to the same note: the last split is kept so that
// redrawing an unchanged text does not split it again.
let lastInput: string | null = null
let lastSplit: SplitNote = { visible: '', thinking: [] }

export function splitNote(text: string): SplitNote {
  if (text !== lastInput) {
    lastSplit = splitThinking(text)
    lastInput = text
  }
  return lastSplit
}

export function noteLines(step: WorkStep): { line: string; thinking: string[] } {
  if (step.type === 'note') {
    const split = splitNote(typeof step.text === 'string' ? step.text : '')
    return { line: shortLine(split.visible), thinking: split.thinking }
  }
  return { line: shortLine(step.purpose ?? ''), thinking: [] }
}
