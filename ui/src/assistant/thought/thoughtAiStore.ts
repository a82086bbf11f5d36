// The thought assistant's store: the assistants' store over chat
// sessions of kind "thought", with a task instead of a mode and anchor.
import type { AgentRunOptions } from '../../services/assistant/agent/agentRun'
import type { ThoughtAssistantRequest } from '../../services/assistant/agent/thoughtPrompt'
import type { AssistantEventHandler, RunHandle, ThoughtScope } from '../../services/assistant/agent/types'
import { defineAssistantStore, type AssistantDeps, type AssistantKindProfile } from '../assistantStore'

export interface ThoughtAgent {
  runThoughtAssistant(r: ThoughtAssistantRequest, on: AssistantEventHandler, o: AgentRunOptions): RunHandle
  runClaudeCodeThoughtAssistant(r: ThoughtAssistantRequest, on: AssistantEventHandler, o: Record<string, unknown>): RunHandle
  runCodexThoughtAssistant(r: ThoughtAssistantRequest, on: AssistantEventHandler, o: Record<string, unknown>): RunHandle
}

export type ThoughtAiDeps = AssistantDeps<ThoughtAgent>

export const thoughtKind: AssistantKindProfile<ThoughtScope, ThoughtAgent> = {
  kind: 'thought',
  missingScope: 'missing_thought_scope',
  failedRun: '沉思助手请求失败',
  slashSetsError: false,
  compactsOnEveryEngine: true,
  readerExtras: false,
  bookOf: () => null,
  build(scope, base, options) {
    const task = options.task || 'overview'
    return {
      request: { scope: { ...scope }, ...base, task } satisfies ThoughtAssistantRequest,
      turn: { task },
      startPayload: { task },
    }
  },
  runs: (agent) => ({
    hosted: (r, on, o) => agent.runThoughtAssistant(r as ThoughtAssistantRequest, on, o),
    claudeCode: (r, on, o) => agent.runClaudeCodeThoughtAssistant(r as ThoughtAssistantRequest, on, o),
    codex: (r, on, o) => agent.runCodexThoughtAssistant(r as ThoughtAssistantRequest, on, o),
  }),
}

export function defineThoughtAiStore(id: string, deps: () => ThoughtAiDeps) {
  return defineAssistantStore(id, deps, thoughtKind)
}
