// When and what to compact, and which chat model titles and summaries use
// under each engine.
import type { EndpointSettings } from '../../settingsRecord'
import { answerText } from '../agent/answerCleanup'
import type { HostedAccess } from '../hostedAccess'
import { pickHostedModel } from '../hostedModels'
import type { CompressionTurn, SummaryLlm } from './conversationSummary'

export const VERBATIM_TURNS = 6
export const COMPACT_FROM = 10
export const COMPACT_AT_LEAST = 2

export interface DoneTurnLike {
  id: string
  question: string
  answerMarkdown: string
}

/**
 * The older done turns not yet folded into the summary, as compression input;
 * null when nothing is to be compacted yet.
 */
export function turnsToCompact(done: DoneTurnLike[], lastCompactedTurnId: string | null): CompressionTurn[] | null {
  if (done.length < COMPACT_FROM) return null
  const older = done.slice(0, -VERBATIM_TURNS)
  const at = lastCompactedTurnId ? older.findIndex((t) => t.id === lastCompactedTurnId) : -1
  const fresh = at >= 0 ? older.slice(at + 1) : older
  if (fresh.length < COMPACT_AT_LEAST) return null
  return fresh.map((t) => ({ turnId: t.id, user: t.question, assistant: answerText(t.answerMarkdown) }))
}

const filled = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''

/** The user's own chat endpoint as a model configuration; null unless its address and model are set. */
export function ownEndpointLlm(e: EndpointSettings | null): SummaryLlm | null {
  if (!e || !filled(e.baseUrl) || !filled(e.model)) return null
  return { baseUrl: e.baseUrl.trim(), ...(filled(e.apiKey) ? { apiKey: e.apiKey.trim() } : {}), model: e.model.trim() }
}

/**
 * The chat model for titles and summaries of a conversation on `engine`; null when there is none. On the
 * hosted engine while signed out that is the user's own endpoint, as for the conversation itself.
 */
export async function summaryLlm(
  engine: string,
  settings: { aiEndpoint: EndpointSettings | null; assistantModel: string | null },
  hosted: HostedAccess,
): Promise<SummaryLlm | null> {
  if (engine === 'claude_code' || engine === 'codex') return ownEndpointLlm(settings.aiEndpoint)
  await hosted.load().catch(() => undefined)
  if (!hosted.isLoggedIn()) return ownEndpointLlm(settings.aiEndpoint)
  let base = hosted.apiBaseUrl().trim()
  if (base.endsWith('/')) base = base.slice(0, -1)
  const model = pickHostedModel(settings.assistantModel, hosted.modelOptions())
  if (!base || !model) return null
  try {
    const apiKey = await hosted.getAiToken(['chat'])
    return { baseUrl: `${base}/api/v1/ai`, apiKey, model, requireClientSignature: true }
  } catch {
    return null
  }
}
