// Clean-up of final answers: thinking blocks and the agent's plan/observation
// lines never reach the user; an answer written as a JSON object keeps its shape.

export const EMPTY_ANSWER = '（未生成可用回答）'

const CONTROL_LINE = /\[plan\]|\[obs\]|\[update\]|final_answer|finnal_answer/i

/** Drops plan, observation and "final answer" marker lines, squeezes blank runs, trims. */
export function stripControlLines(text: string): string {
  return text
    .split('\n')
    .filter((line) => !CONTROL_LINE.test(line))
    .join('\n')
    .replace(/(\r?\n){3,}/g, '\n\n')
    .trim()
}

const OPEN_THINK = /<\s*think\s*>/i
const CLOSE_THINK = /<\s*\/\s*think\s*>/i

/**
 * Chat templates that open the thinking block in the prompt leave the model
 * only the closing tag: text up to a closing tag with no opening tag before
 * it is thinking, so it gets the opening tag it stands for.
 */
export function openOrphanThink(text: string): string {
  const close = CLOSE_THINK.exec(text)
  if (!close) return text
  const open = OPEN_THINK.exec(text)
  return open && open.index < close.index ? text : `<think>${text}`
}

function removeThinkBlocks(text: string): string {
  let out = openOrphanThink(text.replace(/&lt;\s*think\s*&gt;/gi, '<think>').replace(/&lt;\s*\/\s*think\s*&gt;/gi, '</think>'))
  out = out.replace(/<\s*think\s*>[\s\S]*?<\s*\/\s*think\s*>/gi, '')
  const open = /<\s*think\s*>/i.exec(out)
  if (open) out = out.slice(0, open.index)
  return out
}

function parseObject(text: string): Record<string, unknown> | null {
  const trimmed = text.trim()
  if (!trimmed.startsWith('{') || !trimmed.endsWith('}')) return null
  try {
    const value: unknown = JSON.parse(trimmed)
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null
  } catch {
    return null
  }
}

export function cleanAnswerText(value: unknown): string {
  if (typeof value !== 'string' || !value.trim()) return ''
  const text = removeThinkBlocks(value)
  const object = parseObject(text)
  if (object && typeof object.answer === 'string') {
    return JSON.stringify({ ...object, answer: stripControlLines(object.answer) })
  }
  return stripControlLines(text)
}

export interface StructuredAnswer {
  answer: string
  keyPoints?: string[]
  followUps?: string[]
}

const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string')

// Views ask for the same answer on every redraw.
const memo = new Map<string, StructuredAnswer | null>()
const MEMO_LIMIT = 200

export function parseStructuredAnswer(text: unknown): StructuredAnswer | null {
  if (typeof text !== 'string') return null
  const hit = memo.get(text)
  if (hit !== undefined) return hit
  const object = parseObject(text)
  let result: StructuredAnswer | null = null
  if (object && typeof object.answer === 'string') {
    result = { answer: object.answer }
    if (isTextList(object.keyPoints)) result.keyPoints = object.keyPoints
    if (isTextList(object.followUps)) result.followUps = object.followUps
  }
  if (memo.size >= MEMO_LIMIT) memo.delete(memo.keys().next().value as string)
  memo.set(text, result)
  return result
}

/** The readable answer: the `answer` of a structured answer, else the text, without control lines. */
export function answerText(text: unknown): string {
  const structured = parseStructuredAnswer(text)
  const raw = structured ? structured.answer : typeof text === 'string' ? text : ''
  return stripControlLines(raw)
}
