// Saving an assistant's answer as a note in the open book: where it is
// anchored, the key that tells two saves at one place apart, and the check
// that the same answer is not saved twice at the same place.
import type { AnchorSelection } from '../turns/turnModel'

/** The style of notes written from the reader: colour slot 6, a squiggly line. */
export const ANSWER_NOTE_STYLE = { colorSlot: 6, kind: 'squiggly' } as const
export const EXCERPT_MAX = 1200

const UNDEFINED = '"__undefined__"'
const CIRCULAR = '"__circular__"'

interface Frame {
  value: object
  keys: string[] | null
  next: number
}

/**
 * JSON with object keys sorted and arrays in order; an undefined value is
 * written as "__undefined__" and an object met again inside itself as
 * "__circular__". Walks with its own stack, so deep data cannot overflow it.
 */
export function canonicalJson(value: unknown): string {
  const out: string[] = []
  const stack: Frame[] = []
  const open = new Set<object>()
  const write = (v: unknown) => {
    if (v === null || typeof v !== 'object') {
      let s: string | undefined
      try {
        s = JSON.stringify(v)
      } catch {
        s = undefined
      }
      out.push(s ?? UNDEFINED)
      return
    }
    if (open.has(v)) {
      out.push(CIRCULAR)
      return
    }
    open.add(v)
    const isArray = Array.isArray(v)
    out.push(isArray ? '[' : '{')
    stack.push({ value: v, keys: isArray ? null : Object.keys(v).sort(), next: 0 })
  }
  write(value)
  while (stack.length) {
    const f = stack[stack.length - 1]
    const length = f.keys ? f.keys.length : (f.value as unknown[]).length
    if (f.next >= length) {
      out.push(f.keys ? '}' : ']')
      open.delete(f.value)
      stack.pop()
      continue
    }
    const i = f.next++
    if (i > 0) out.push(',')
    if (f.keys) {
      out.push(`${JSON.stringify(f.keys[i])}:`)
      write((f.value as Record<string, unknown>)[f.keys[i]])
    } else write((f.value as unknown[])[i])
  }
  return out.join('')
}

function locatorKey(loc: unknown): string {
  const l = (loc && typeof loc === 'object' ? loc : {}) as { v?: unknown; format?: unknown; payload?: unknown }
  return `${String(l.v)}:${String(l.format)}:${canonicalJson(l.payload)}`
}

/** A range as one text: each end as `v:format:payload`, joined by "|". */
export function rangeKey(range: { start: unknown; end: unknown }): string {
  return `${locatorKey(range.start)}|${locatorKey(range.end)}`
}

/** The excerpt kept with the note: trimmed, at most 1200 characters. */
export function noteExcerpt(source: string): string {
  const s = source.trim()
  return s.length > EXCERPT_MAX ? `${s.slice(0, EXCERPT_MAX - 1)}…` : s
}

export interface ExistingNote {
  type: string
  noteText?: string | null
  range: { start: unknown; end: unknown }
}

export type SaveOutcome = 'empty' | 'no_range' | 'busy' | 'duplicate' | 'saved' | 'failed'

export interface AnswerNoteDeps {
  /** The open book's annotations as the reader holds them. */
  annotations(): ExistingNote[]
  createNote(range: { start: unknown; end: unknown }, noteText: string, excerpt: string | undefined): Promise<unknown>
}

/** Where a save lands when the turn has no anchor of its own. */
export interface AnchorFallbacks {
  selection: AnchorSelection | null
  chapter: AnchorSelection | null
}

const nonBlank = (s: string | null | undefined): s is string => typeof s === 'string' && s.trim() !== ''

export function createAnswerNoteSaver(deps: AnswerNoteDeps) {
  const saving = new Set<string>()

  /** Saves `text` as a note at the turn's anchor; the outcome says what happened. */
  async function save(
    text: string,
    anchor: AnchorSelection | null | undefined,
    fallbacks: AnchorFallbacks,
  ): Promise<{ outcome: SaveOutcome; error?: unknown }> {
    const noteText = text.trim()
    if (!noteText) return { outcome: 'empty' }
    const range = anchor?.range ?? fallbacks.selection?.range ?? fallbacks.chapter?.range
    if (!range) return { outcome: 'no_range' }
    const source = [anchor?.text, fallbacks.selection?.text, fallbacks.chapter?.text].find(nonBlank) ?? ''
    const excerpt = noteExcerpt(source)
    const key = rangeKey(range)
    const saveKey = `${key}::${noteText}`
    if (saving.has(saveKey)) return { outcome: 'busy' }
    const duplicate = deps
      .annotations()
      .some((a) => a.type === 'note' && (a.noteText ?? '').trim() === noteText && rangeKey(a.range) === key)
    if (duplicate) return { outcome: 'duplicate' }
    saving.add(saveKey)
    try {
      await deps.createNote(range, noteText, excerpt || undefined)
      return { outcome: 'saved' }
    } catch (error) {
      return { outcome: 'failed', error }
    } finally {
      saving.delete(saveKey)
    }
  }

  return { save }
}

export interface TurnAction {
  type?: unknown
  label?: unknown
  payload?: unknown
}

/** A turn action's button text; the save action's default comes from the catalogue. */
export function actionLabel(a: TurnAction, saveLabel: string): string {
  if (nonBlank(a.label as string)) return (a.label as string).trim()
  if (a.type === 'save_as_idea') return saveLabel
  return typeof a.type === 'string' ? a.type : ''
}

/** What the save action saves: its payload's note text, else the answer. */
export function actionNoteText(a: TurnAction, answer: string): string {
  const p = a.payload as { noteText?: unknown } | null | undefined
  return p && typeof p === 'object' && nonBlank(p.noteText as string) ? (p.noteText as string) : answer
}
