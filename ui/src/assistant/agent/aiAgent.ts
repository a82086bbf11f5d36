// The `aiAgent` service: assistant runs on the hosted engine (or the user's own
// OpenAI-compatible endpoint). Coding-agent engines answer with their launch
// error until they are built.
import type { EndpointSettings } from '../../services/settingsRecord'
import { startAgentRun, type AgentRunDeps, type AgentRunOptions } from './agentRun'
import { buildReaderMessages } from './prompts'
import { readerSystemPrompt } from './readerPrompt'
import { newRunId, type AssistantEventHandler, type ReaderAssistantRequest, type RunHandle } from './types'
import type { ReaderToolDeps } from '../tools/readerTools'

const READER_TOOL_CODES = ['tool_budget_exceeded', 'scope_full_book_required', 'embedding_empty', 'missing_cfi']

/** The build's chat base; empty builds fall back to a local server on the loopback interface. */
export const LOCAL_AI_BASE = 'http://127.0.0.1:11434/v1'

export interface AiAgentDeps extends AgentRunDeps {
  readerToolDeps: () => ReaderToolDeps
}

/** A run that ends at once with one error event. */
function failedRun(emit: AssistantEventHandler, message: string): RunHandle {
  const done = Promise.resolve().then(() => emit({ type: 'assistant.error', message }))
  return { id: newRunId(), cancel: () => undefined, done }
}

export function createAiAgent(deps: AiAgentDeps) {
  return {
    runReaderAssistant(request: ReaderAssistantRequest, emit: AssistantEventHandler, options: AgentRunOptions = {}): RunHandle {
      return startAgentRun(
        {
          kind: 'reader',
          agentId: 'tolvan-reader-agent',
          systemPrompt: readerSystemPrompt(),
          locale: request.locale,
          sessionSummary: request.sessionSummary,
          messages: buildReaderMessages(request),
          needsVectorEndpoint: true,
          toolCodes: READER_TOOL_CODES,
          async createTools(endpoint: EndpointSettings | null) {
            const [{ createReaderTools }, { createEvidenceStore, readerCitations }] = await Promise.all([
              import('../tools/readerTools'),
              import('../tools/evidence'),
            ])
            const evidence = createEvidenceStore('hit_')
            const tools = createReaderTools(request, endpoint, evidence, Infinity, deps.readerToolDeps())
            return { tools, citations: () => readerCitations(evidence, request.scope.bookId) }
          },
        },
        emit,
        options,
        deps,
      )
    },
    runClaudeCodeReaderAssistant(_request: ReaderAssistantRequest, emit: AssistantEventHandler, _options: unknown = {}): RunHandle {
      return failedRun(emit, 'claude_code_cli_launch_failed')
    },
    runCodexReaderAssistant(_request: ReaderAssistantRequest, emit: AssistantEventHandler, _options: unknown = {}): RunHandle {
      return failedRun(emit, 'codex_acp_launch_failed')
    },
  }
}

export type AiAgent = ReturnType<typeof createAiAgent>
