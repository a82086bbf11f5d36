// The assistant parts of the service layer: the agents of the three engines,
// conversation summaries and the hosted chat client. Their code loads with the
// first screen that has an assistant (`services.assistants()`), not at start.
import { createAiAgent, LOCAL_AI_BASE, type AiAgentDeps } from './assistant/agent/aiAgent'
import type { FetchLike } from './assistant/clientSignature'
import { createConversationSummary } from './assistant/summary/conversationSummary'
import { assistantMessages, createZinthChat } from './assistant/zinthChat'
import type { LocalStores } from './localStores'

export interface AssistantParts {
  /** Everything the agents take but the default chat base. */
  agent: Omit<AiAgentDeps, 'defaultBaseUrl'>
  /** The build's chat base; empty for a local server on the loopback interface. */
  buildAiBase: string
  summaries: LocalStores['conversationSummary']
}

export function createAssistantServices(parts: AssistantParts) {
  const { fetch, signedFetch }: { fetch: FetchLike | null; signedFetch: FetchLike | null } = parts.agent
  return {
    aiAgent: createAiAgent({ ...parts.agent, defaultBaseUrl: parts.buildAiBase.trim() || LOCAL_AI_BASE }),
    conversationSummary: { ...parts.summaries, ...createConversationSummary({ fetch, signedFetch }) },
    zinthChat: createZinthChat({ ensureDeviceId: () => parts.agent.context.ensureDeviceId(), buildMessages: assistantMessages }),
  }
}

export type AssistantServices = ReturnType<typeof createAssistantServices>
