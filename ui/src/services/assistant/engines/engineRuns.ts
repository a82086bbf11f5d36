// The four coding-agent run methods of `aiAgent`: the reader and thought kinds
// on Claude Code and Codex.
import type { EndpointSettings } from '../../settingsRecord'
import { buildReaderMessages } from '../agent/prompts'
import { readerSystemPrompt } from '../agent/readerPrompt'
import { buildThoughtMessages, thoughtSystemPrompt, type ThoughtAssistantRequest } from '../agent/thoughtPrompt'
import { endpointConfigured, readerContextPayload, thoughtContextPayload, type ContextDeps } from '../agent/contextRecords'
import type { AssistantEventHandler, HistoryMessage, ReaderAssistantRequest, RunHandle } from '../agent/types'
import { createEvidenceStore, DEFAULT_SEARCH_BUDGET, readerCitations, type EvidenceStore } from '../tools/evidence'
import type { ReaderToolDeps } from '../tools/readerTools'
import type { ThoughtToolDeps } from '../tools/thoughtTools'
import type { ToolMap } from '../tools/toolTypes'
import { thoughtCitations } from './engineEvidence'
import {
  claudeStartPayload, codexStartPayload, engineSystemText, flattenConversation, type AgentKind, type ClaudeOptions,
} from './enginePayload'
import { startEngineRun, type CodingEngine, type EngineHost } from './engineRun'

export interface EngineOptions extends ClaudeOptions {
  vectorEndpoint?: EndpointSettings | null
}

export interface EngineRunDeps {
  host: EngineHost
  context: ContextDeps
  readerToolDeps(): ReaderToolDeps
  thoughtToolDeps?(): ThoughtToolDeps
}

/** The page's tools Claude Code may ask for by their plain names: reading tools only, never a write tool. */
const READER_LOCAL_TOOLS = [
  'conversation_history', 'get_reader_state', 'get_index_status', 'vector_search_chapter', 'vector_search_book',
  'get_book_chapter_content', 'get_book_page_range_content',
]

/** The same for the thought assistant: its reading tools, never a write tool. */
const THOUGHT_LOCAL_TOOLS = [
  'conversation_history', 'get_thought_scope', 'get_reading_range_summary', 'list_reading_year_daily',
  'get_analytics_state', 'list_analytics_events', 'list_books', 'get_book_page_range_content',
  'get_book_chapter_content', 'list_highlight_items', 'list_idea_items', 'list_thought_items',
  'search_thought_items', 'vector_search_book',
]

function pick(tools: ToolMap, names: string[]): ToolMap {
  return Object.fromEntries(names.filter((n) => Object.prototype.hasOwnProperty.call(tools, n)).map((n) => [n, tools[n]]))
}

interface KindSetup {
  kind: AgentKind
  basePrompt: string
  messages: HistoryMessage[]
  question: string
  locale: string
  sessionSummary: string
  attachments?: unknown[]
  context(endpoint: EndpointSettings | null): Promise<unknown>
  localTools(endpoint: EndpointSettings | null, evidence: EvidenceStore): Promise<ToolMap>
  citations(evidence: EvidenceStore): unknown[]
}

function run(engine: CodingEngine, k: KindSetup, emit: AssistantEventHandler, options: EngineOptions, deps: EngineRunDeps): RunHandle {
  const endpoint = endpointConfigured(options.vectorEndpoint) ? options.vectorEndpoint : null
  const vectorConfigured = endpoint !== null
  const evidence = createEvidenceStore(k.kind === 'reader' ? 'hit_' : 'thit_')
  return startEngineRun(
    {
      engine,
      kind: k.kind,
      locale: k.locale,
      evidence,
      async payload() {
        const context = await k.context(endpoint)
        const system = engineSystemText(k.basePrompt, { kind: k.kind, locale: k.locale, sessionSummary: k.sessionSummary, vectorConfigured })
        const texts = { kind: k.kind, system, conversation: flattenConversation(k.messages), question: k.question, attachments: k.attachments, context }
        return engine === 'claude_code'
          ? claudeStartPayload({ ...texts, options: { model: options.model, cliPath: options.cliPath, thinking: options.thinking }, vectorConfigured })
          : codexStartPayload(texts)
      },
      localTools: engine === 'claude_code' ? () => k.localTools(endpoint, evidence) : undefined,
      citations: () => k.citations(evidence),
    },
    emit,
    deps.host,
  )
}

function readerSetup(request: ReaderAssistantRequest, deps: EngineRunDeps): KindSetup {
  return {
    kind: 'reader',
    basePrompt: readerSystemPrompt(),
    messages: buildReaderMessages(request),
    question: request.question,
    locale: request.locale,
    sessionSummary: request.sessionSummary,
    attachments: request.imageAttachments,
    context: (endpoint) => readerContextPayload(request.scope, endpoint, deps.context),
    async localTools(endpoint, evidence) {
      const { createReaderTools } = await import('../tools/readerTools')
      const all = createReaderTools(request, endpoint, evidence, DEFAULT_SEARCH_BUDGET, deps.readerToolDeps())
      return pick(all, READER_LOCAL_TOOLS)
    },
    citations: (evidence) => readerCitations(evidence, request.scope.bookId),
  }
}

function thoughtSetup(request: ThoughtAssistantRequest, deps: EngineRunDeps): KindSetup {
  return {
    kind: 'thought',
    basePrompt: thoughtSystemPrompt(),
    messages: buildThoughtMessages(request),
    question: request.question,
    locale: request.locale,
    sessionSummary: request.sessionSummary,
    attachments: request.imageAttachments,
    context: (endpoint) => thoughtContextPayload(request.scope, endpoint, deps.context),
    async localTools(endpoint, evidence) {
      if (!deps.thoughtToolDeps) {
        const { conversationHistoryTool } = await import('../tools/conversationHistory')
        return { conversation_history: conversationHistoryTool(deps.readerToolDeps()) }
      }
      const { createThoughtTools } = await import('../tools/thoughtTools')
      const all = createThoughtTools(request, endpoint, evidence, DEFAULT_SEARCH_BUDGET, deps.thoughtToolDeps())
      return pick(all, THOUGHT_LOCAL_TOOLS)
    },
    citations: (evidence) => thoughtCitations(evidence),
  }
}

export function createEngineRuns(deps: EngineRunDeps) {
  return {
    runClaudeCodeReaderAssistant: (r: ReaderAssistantRequest, emit: AssistantEventHandler, o: EngineOptions = {}) =>
      run('claude_code', readerSetup(r, deps), emit, o, deps),
    runCodexReaderAssistant: (r: ReaderAssistantRequest, emit: AssistantEventHandler, o: EngineOptions = {}) =>
      run('codex', readerSetup(r, deps), emit, o, deps),
    runClaudeCodeThoughtAssistant: (r: ThoughtAssistantRequest, emit: AssistantEventHandler, o: EngineOptions = {}) =>
      run('claude_code', thoughtSetup(r, deps), emit, o, deps),
    runCodexThoughtAssistant: (r: ThoughtAssistantRequest, emit: AssistantEventHandler, o: EngineOptions = {}) =>
      run('codex', thoughtSetup(r, deps), emit, o, deps),
  }
}
