// The usage events other screens record, with their payloads. Payload fields
// are snake_case and left out when the value is unknown; recording never waits
// for the user and its failures never reach the user.
import { services } from '../services'
import {
  aiErrorPayload,
  aiEventName,
  aiFinalPayload,
  aiToolCallPayload,
  aiToolErrorPayload,
  readerAiStartPayload,
  thoughtAiStartPayload,
  vectorEmbedSkippedPayload,
  type AssistantKind,
} from '../services/analyticsPayloads'

export * from '../services/analyticsPayloads'

type Payload = Record<string, unknown>

/** Records one event in the background; a failed write is dropped. */
export function recordEvent(name: string, payload: Payload = {}): void {
  try {
    void services.analytics.track(name, payload).catch(() => undefined)
  } catch {
    /* recording must never disturb the caller */
  }
}

/**
 * The recorders of the assistants' runs (both kinds, any engine) and of the
 * vector indexer: one call per moment of the event catalogue.
 */
export const usageEvents = {
  readerAiStart: (a: Parameters<typeof readerAiStartPayload>[0]) =>
    recordEvent(aiEventName('reader', 'start'), readerAiStartPayload(a)),
  thoughtAiStart: (a: Parameters<typeof thoughtAiStartPayload>[0]) =>
    recordEvent(aiEventName('thought', 'start'), thoughtAiStartPayload(a)),
  aiToolCall: (kind: AssistantKind, a: Parameters<typeof aiToolCallPayload>[0]) =>
    recordEvent(aiEventName(kind, 'tool_call'), aiToolCallPayload(a)),
  aiFinal: (kind: AssistantKind, a: Parameters<typeof aiFinalPayload>[0]) =>
    recordEvent(aiEventName(kind, 'final'), aiFinalPayload(a)),
  aiError: (kind: AssistantKind, a: Parameters<typeof aiErrorPayload>[0]) =>
    recordEvent(aiEventName(kind, 'error'), aiErrorPayload(a)),
  aiToolError: (kind: AssistantKind, a: Parameters<typeof aiToolErrorPayload>[0]) =>
    recordEvent(aiEventName(kind, 'tool_error'), aiToolErrorPayload(a)),
  vectorEmbedSkipped: () => recordEvent('vector_embed_skipped', vectorEmbedSkippedPayload()),
}
