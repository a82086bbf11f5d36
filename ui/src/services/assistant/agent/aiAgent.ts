// The `aiAgent` service: assistant runs on the hosted engine (or the user's own
// OpenAI-compatible endpoint) and on the two coding-agent engines.
import type { EndpointSettings } from '../../settingsRecord'
import { startAgentRun, type AgentRunDeps, type AgentRunOptions } from './agentRun'
import { buildReaderMessages } from './prompts'
import { createReasoningEchoMemory } from './reasoningEcho'
import { readerSystemPrompt } from './readerPrompt'
import type { AssistantEventHandler, ReaderAssistantRequest, RunHandle } from './types'
import type { ReaderToolDeps } from '../tools/readerTools'
import type { ThoughtToolDeps } from '../tools/thoughtTools'
import { buildThoughtMessages, thoughtSystemPrompt, type ThoughtAssistantRequest } from './thoughtPrompt'
import type { ContextDeps } from './contextRecords'
import type { EngineHost } from '../engines/engineRun'
import { createEngineRuns } from '../engines/engineRuns'

const READER_TOOL_CODES = ['tool_budget_exceeded', 'scope_full_book_required', 'embedding_empty', 'missing_cfi']
const THOUGHT_TOOL_CODES = ['tool_budget_exceeded', 'missing_thought_item']

/** The build's chat base; empty builds fall back to a local server on the loopback interface. */
export const LOCAL_AI_BASE = 'http://127.0.0.1:11434/v1'

export interface AiAgentDeps extends AgentRunDeps {
  readerToolDeps: () => ReaderToolDeps
  thoughtToolDeps: () => ThoughtToolDeps
  /** Commands and events of the agent bridges. */
  engineHost: EngineHost
  context: ContextDeps
}

export function createAiAgent(given: AiAgentDeps) {
  // What each endpoint answered about sent-back reasoning holds for the session.
  const deps: AiAgentDeps = { ...given, reasoningEcho: given.reasoningEcho ?? createReasoningEchoMemory() }
  return {
    ...createEngineRuns({
      host: deps.engineHost,
      context: deps.context,
      readerToolDeps: deps.readerToolDeps,
      thoughtToolDeps: deps.thoughtToolDeps,
    }),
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
    runThoughtAssistant(request: ThoughtAssistantRequest, emit: AssistantEventHandler, options: AgentRunOptions = {}): RunHandle {
      return startAgentRun(
        {
          kind: 'thought',
          agentId: 'tolvan-thought-agent',
          systemPrompt: thoughtSystemPrompt(),
          locale: request.locale,
          sessionSummary: request.sessionSummary,
          messages: buildThoughtMessages(request),
          needsVectorEndpoint: false,
          toolCodes: THOUGHT_TOOL_CODES,
          async createTools(endpoint: EndpointSettings | null) {
            const [{ createThoughtTools }, { createEvidenceStore }, { thoughtCitations }] = await Promise.all([
              import('../tools/thoughtTools'),
              import('../tools/evidence'),
              import('../engines/engineEvidence'),
            ])
            const evidence = createEvidenceStore('thit_')
            const tools = createThoughtTools(request, endpoint, evidence, Infinity, deps.thoughtToolDeps())
            return { tools, citations: () => thoughtCitations(evidence) }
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
