// The query vector of a search: the settings are loaded when not ready yet,
// and a query is embedded only when a vector endpoint is configured: both its
// base address and its model are non-blank. A book whose vector index was
// built under another model gets no vector: the two models' vectors are not
// comparable, so the search stays full-text.
import { embeddingModelOf } from '../../services/assistant/vectorEmbedding'
import type { EndpointSettings } from '../../services/settingsRecord'

export interface SettingsLike {
  ready: boolean
  load(): Promise<void>
  vectorEndpoint: EndpointSettings | null
}

export type EmbedBatch = (a: { inputs: string[]; endpoint: EndpointSettings }) => Promise<{ vectors?: unknown } | unknown>

export async function embedQuery(
  settings: SettingsLike,
  embedBatch: EmbedBatch,
  query: string,
  indexModel?: () => Promise<string | null | undefined>,
): Promise<number[] | null> {
  if (!settings.ready) await settings.load()
  const endpoint = settings.vectorEndpoint
  if (!endpoint || !nonBlank(endpoint.baseUrl) || !nonBlank(endpoint.model)) return null
  if (indexModel) {
    const built = (await indexModel().catch(() => null))?.trim()
    if (built && built !== embeddingModelOf(endpoint)) return null
  }
  const answer = (await embedBatch({ inputs: [query], endpoint })) as { vectors?: unknown } | null
  const first = Array.isArray(answer?.vectors) ? answer.vectors[0] : null
  return Array.isArray(first) && first.length > 0 && first.every((x) => typeof x === 'number') ? first : null
}

function nonBlank(value: unknown): boolean {
  return typeof value === 'string' && value.trim() !== ''
}
