// The `aiAgent` service: assistant runs on the hosted engine (or the user's own
// OpenAI-compatible endpoint) and on the two coding-agent engines.
import type { EndpointSettings } from '../../services/settingsRecord'
import { startAgentRun, type AgentRunDeps, type AgentRunOptions } from './agentRun'
import { buildReaderMessages } from './prompts'
import { readerSystemPrompt } from './readerPrompt'
import type { AssistantEventHandler, ReaderAssistantRequest, RunHandle } from './types'
import type { ReaderToolDeps } from '../tools/readerTools'
import type { ContextDeps } from './contextRecords'
import type { EngineHost } from '../engines/engineRun'
import { createEngineRuns } from '../engines/engineRuns'

const READER_TOOL_CODES = ['tool_budget_exceeded', 'scope_full_book_required', 'embedding_empty', 'missing_cfi']

/** The build's chat base; empty builds fall back to a local server on the loopback interface. */
export const LOCAL_AI_BASE = 'http://127.0.0.1:11434/v1'

export interface AiAgentDeps extends AgentRunDeps {
  readerToolDeps: () => ReaderToolDeps
  /** Commands and events of the agent bridges. */
  engineHost: EngineHost
  context: ContextDeps
}

export function createAiAgent(deps: AiAgentDeps) {
  return {
    ...createEngineRuns({ host: deps.engineHost, context: deps.context, readerToolDeps: deps.readerToolDeps }),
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
  }
}

export type AiAgent = ReturnType<typeof createAiAgent>
