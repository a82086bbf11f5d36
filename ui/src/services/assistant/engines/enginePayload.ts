// What a coding-agent run sends: the tool list and tool map of its kind, the
// system text, the conversation as one prompt, the prompt blocks for images,
// and the two start payloads. Also the reading of a start command's answer.
import { assembleSystemPrompt } from '../agent/prompts'
import type { HistoryMessage } from '../agent/types'

export type AgentKind = 'reader' | 'thought'

export const SERVER_PREFIX: Record<AgentKind, string> = {
  reader: 'mcp__tolvan_reader__',
  thought: 'mcp__tolvan_thought__',
}

const READER_TOOLS = ['get_reader_state', 'get_index_status', 'get_book_chapter_content', 'get_book_page_range_content']
const READER_VECTOR_TOOLS = ['vector_search_chapter', 'vector_search_book']
const THOUGHT_TOOLS = [
  'get_thought_scope', 'list_thought_items', 'list_highlight_items', 'list_idea_items', 'search_thought_items', 'list_books',
  'get_book_page_range_content', 'get_book_chapter_content', 'get_reading_range_summary', 'list_reading_year_daily',
  'get_analytics_state', 'list_analytics_events', 'conversation_history',
]
const THOUGHT_VECTOR_TOOLS = ['vector_search_book']

/** The MCP tools the agent may call; the vector tools only with an embedding endpoint. */
export function allowedTools(kind: AgentKind, vectorConfigured: boolean): string[] {
  const names =
    kind === 'reader'
      ? [...READER_TOOLS, ...(vectorConfigured ? READER_VECTOR_TOOLS : [])]
      : [...THOUGHT_TOOLS, ...(vectorConfigured ? THOUGHT_VECTOR_TOOLS : [])]
  return names.map((n) => SERVER_PREFIX[kind] + n)
}

const NO_VECTOR = '- Vector search tools are unavailable (no vector endpoint configured).'
const CLOSING = ['- Respond with normal assistant text (no JSON wrapper).', '- Write tools are disabled in CLI mode.']

export function mcpToolMap(kind: AgentKind, vectorConfigured: boolean): string {
  if (kind === 'reader') {
    const p = SERVER_PREFIX.reader
    return [
      '### MCP tool map (read-only)',
      `- Use \`${p}get_reader_state\` for reader scope.`,
      `- Use \`${p}get_index_status\` to check index readiness.`,
      vectorConfigured
        ? `- Use \`${p}vector_search_chapter\` by default; expand to \`${p}vector_search_book\` only when full-book scope is enabled.`
        : NO_VECTOR,
      `- Use \`${p}get_book_chapter_content\` or \`${p}get_book_page_range_content\` for verbatim checks.`,
      ...CLOSING,
    ].join('\n')
  }
  const p = SERVER_PREFIX.thought
  return [
    '### MCP tool map (read-only)',
    `- Use \`${p}get_thought_scope\` for scope.`,
    `- Use \`${p}search_thought_items\` and \`${p}list_*\` to gather evidence; cite \`hitId\`s.`,
    vectorConfigured ? `- Use \`${p}vector_search_book\` for in-book semantic search when needed.` : NO_VECTOR,
    `- Use \`${p}get_book_chapter_content\` or \`${p}get_book_page_range_content\` for verbatim checks.`,
    `- Use \`${p}get_reading_range_summary\` or \`${p}list_reading_year_daily\` for reading stats.`,
    `- Use \`${p}get_analytics_state\` or \`${p}list_analytics_events\` for analytics.`,
    `- Use \`${p}conversation_history\` for past chat review questions.`,
    ...CLOSING,
  ].join('\n')
}

/** The assembled system prompt of the kind, a blank line and the tool map. */
export function engineSystemText(
  basePrompt: string,
  a: { kind: AgentKind; locale: unknown; sessionSummary?: string; vectorConfigured: boolean },
  now = new Date(),
): string {
  return `${assembleSystemPrompt(basePrompt, a, now)}\n\n${mcpToolMap(a.kind, a.vectorConfigured)}`
}

function messageText(content: unknown): string {
  if (typeof content === 'string') return content
  if (Array.isArray(content)) {
    return content
      .filter((p) => p && typeof p === 'object' && (p as { type?: unknown }).type === 'text')
      .map((p) => String((p as { text?: unknown }).text ?? ''))
      .join('')
  }
  return ''
}

/** The built messages as one text: "User: …" and "Assistant: …" entries joined by a blank line. */
export function flattenConversation(messages: HistoryMessage[]): string {
  return messages
    .filter((m) => m.role === 'user' || m.role === 'assistant')
    .map((m) => ({ role: m.role, text: messageText(m.content).trim() }))
    .filter((m) => m.text !== '')
    .map((m) => `${m.role === 'user' ? 'User' : 'Assistant'}: ${m.text}`)
    .join('\n\n')
}

export type PromptBlock =
  | { type: 'text'; text: string }
  | { type: 'image'; mediaType: string; dataBase64: string }

interface AttachmentLike {
  mediaType?: unknown
  dataBase64?: unknown
  page?: unknown
  label?: unknown
}

function caption(a: AttachmentLike, position: number): string {
  const parts = [`Image ${position}`]
  const label = typeof a.label === 'string' ? a.label.trim() : ''
  const page = typeof a.page === 'number' && Number.isFinite(a.page) ? a.page : null
  if (page !== null && !label.includes(String(page))) parts.push(`page ${page}`)
  if (label) parts.push(label)
  return parts.join(' - ')
}

/** The prompt text, then a caption and the image for each attachment; null without attachments. */
export function promptBlocks(prompt: string, attachments: unknown[] | undefined): PromptBlock[] | null {
  const list = Array.isArray(attachments) ? (attachments as AttachmentLike[]) : []
  if (list.length === 0) return null
  const blocks: PromptBlock[] = []
  if (prompt.trim()) blocks.push({ type: 'text', text: prompt.trim() })
  list.forEach((a, i) => {
    blocks.push({ type: 'text', text: caption(a, i + 1) })
    blocks.push({ type: 'image', mediaType: String(a.mediaType ?? ''), dataBase64: String(a.dataBase64 ?? '') })
  })
  return blocks
}

export interface ClaudeOptions {
  model?: string
  cliPath?: string
  thinking?: string
}

const contextKey = (kind: AgentKind) => (kind === 'reader' ? 'tolvanReaderMcp' : 'tolvanThoughtMcp')

/** The Claude Code start line: members in their fixed order, absent ones left out. */
export function claudeStartPayload(a: {
  kind: AgentKind
  system: string
  conversation: string
  question: string
  attachments?: unknown[]
  options: ClaudeOptions
  vectorConfigured: boolean
  context: unknown
}): string {
  const prompt = a.conversation || a.question
  const payload: Record<string, unknown> = { type: 'start', prompt }
  const blocks = promptBlocks(prompt, a.attachments)
  if (blocks) payload.promptBlocks = blocks
  if (a.system) payload.system = a.system
  payload.model = a.options.model ?? ''
  if (a.options.cliPath !== undefined && a.options.cliPath !== null) payload.cliPath = a.options.cliPath
  if (a.options.thinking !== undefined && a.options.thinking !== null) payload.thinkingBudget = a.options.thinking
  payload.allowedTools = allowedTools(a.kind, a.vectorConfigured)
  payload[contextKey(a.kind)] = a.context
  return JSON.stringify(payload)
}

/** The Codex payload: one prompt (system text and conversation), blocks for images, the context record. */
export function codexStartPayload(a: {
  kind: AgentKind
  system: string
  conversation: string
  question: string
  attachments?: unknown[]
  context: unknown
}): string {
  const prompt = [a.system, a.conversation || a.question].filter((p) => p).join('\n\n')
  const payload: Record<string, unknown> = { prompt }
  const blocks = promptBlocks(prompt, a.attachments)
  if (blocks) payload.promptBlocks = blocks
  payload[contextKey(a.kind)] = a.context
  return JSON.stringify(payload)
}

/** The run id in a start answer: `run_id`, else `runId`, else a plain text answer. */
export function startAnswerRunId(answer: unknown): string | null {
  if (typeof answer === 'string') return answer.trim() ? answer : null
  if (answer && typeof answer === 'object') {
    const o = answer as Record<string, unknown>
    if (typeof o.run_id === 'string' && o.run_id) return o.run_id
    if (typeof o.runId === 'string' && o.runId) return o.runId
  }
  return null
}
