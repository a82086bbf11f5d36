// The records the assistants exchange: requests, scopes, events and run handles.

export type AssistantLocale = 'zh-CN' | 'en-US'

export interface ReaderScope {
  bookId: string
  chapterKey?: string
  chapterTitle?: string
  selectionCfi?: string
  selectionText?: string
  fullBook: boolean
}

export interface ThoughtScope {
  bookIds?: string[]
  since?: string
  until?: string
}

export interface HistoryMessage {
  role: 'user' | 'assistant'
  content: string
}

/** A mention the user attached to a question. */
export type ContextItem =
  | { kind: 'book'; bookId: string; title: string; author: string; lastReadAt: string | null }
  | {
      kind: 'highlight' | 'thought'
      annotationId: string
      bookId: string
      bookTitle: string
      chapterTitle?: string
      chapterKey?: string
      snippet: string
      updatedAt?: string
    }

export interface ReaderAssistantRequest {
  scope: ReaderScope
  question: string
  mode?: string
  locale: string
  sessionSummary: string
  history: HistoryMessage[]
  contextItems?: ContextItem[]
  imageAttachments?: unknown[]
}

export interface ToolCallInfo {
  callId: string
  tool: string
  args: Record<string, unknown>
  index?: number
  purpose?: string
}

export interface ToolResultInfo {
  callId: string
  tool: string
  ok: boolean
  durationMs?: number
  result?: unknown
  error?: string
}

export type AssistantEvent =
  | { type: 'assistant.delta'; delta: string }
  | { type: 'assistant.tool_call'; call: ToolCallInfo }
  | { type: 'assistant.tool_result'; result: ToolResultInfo }
  | {
      type: 'assistant.final'
      answerMarkdown?: string
      citations?: unknown[]
      actions?: unknown[]
      keyPoints?: string[]
      followUps?: string[]
    }
  | { type: 'assistant.error'; message: string }
  | { type: 'assistant.usage'; usage: { percentage?: unknown; contextWindow?: unknown } }

export type AssistantEventHandler = (event: AssistantEvent) => void

export interface RunHandle {
  id: string
  cancel(): void
  done: Promise<void>
}

export function newRunId(): string {
  const c = globalThis.crypto as Crypto | undefined
  if (c && typeof c.randomUUID === 'function') return c.randomUUID()
  return `run_${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`
}

export const normalizeLocale = (locale: unknown): AssistantLocale => (locale === 'en-US' ? 'en-US' : 'zh-CN')

/** Cuts to n characters: longer texts keep n − 1 and "…". */
export function cutText(text: string, n: number): string {
  const chars = Array.from(text)
  return chars.length <= n ? text : `${chars.slice(0, n - 1).join('')}…`
}
