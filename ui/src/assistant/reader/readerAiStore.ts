// The reader assistant's store: the assistants' store over chat sessions of
// kind "reader", with a mode and the passage a turn is anchored at.
import type { AgentRunOptions } from '../../services/assistant/agent/agentRun'
import type { AssistantEventHandler, ReaderAssistantRequest, ReaderScope, RunHandle } from '../../services/assistant/agent/types'
import { defineAssistantStore, type AssistantDeps, type AssistantKindProfile } from '../assistantStore'

export interface ReaderAgent {
  runReaderAssistant(r: ReaderAssistantRequest, on: AssistantEventHandler, o: AgentRunOptions): RunHandle
  runClaudeCodeReaderAssistant(r: ReaderAssistantRequest, on: AssistantEventHandler, o: Record<string, unknown>): RunHandle
  runCodexReaderAssistant(r: ReaderAssistantRequest, on: AssistantEventHandler, o: Record<string, unknown>): RunHandle
}

export type ReaderAiDeps = AssistantDeps<ReaderAgent>

const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''

export const readerKind: AssistantKindProfile<ReaderScope, ReaderAgent> = {
  kind: 'reader',
  missingScope: 'missing_reader_scope',
  failedRun: 'AI 助手请求失败',
  slashSetsError: true,
  compactsOnEveryEngine: false,
  readerExtras: true,
  bookOf: (scope) => (scope && nonBlank(scope.bookId) ? scope.bookId : null),
  build(scope, base, options) {
    const mode = options.mode || 'interpret'
    return {
      request: { scope: { ...scope }, ...base, mode } satisfies ReaderAssistantRequest,
      turn: { mode, anchorSelection: options.anchorSelection ?? null },
      startPayload: { mode, has_selection: nonBlank(scope.selectionText), full_book: scope.fullBook === true },
    }
  },
  runs: (agent) => ({
    hosted: (r, on, o) => agent.runReaderAssistant(r as ReaderAssistantRequest, on, o),
    claudeCode: (r, on, o) => agent.runClaudeCodeReaderAssistant(r as ReaderAssistantRequest, on, o),
    codex: (r, on, o) => agent.runCodexReaderAssistant(r as ReaderAssistantRequest, on, o),
  }),
}

export function defineReaderAiStore(id: string, deps: () => ReaderAiDeps) {
  return defineAssistantStore(id, deps, readerKind)
}
