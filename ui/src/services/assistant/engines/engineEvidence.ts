// Evidence gathered from the MCP tool results of a coding-agent run: the hits
// that the final answer cites.
import type { EvidenceStore, ReaderEvidence } from '../tools/evidence'
import type { AgentKind } from './enginePayload'

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null)
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)
const idText = (v: unknown): string => (typeof v === 'string' ? v : String(v))
const present = (v: unknown) => v !== undefined && v !== null && v !== ''

/** Adds the hits of one MCP tool result (`{hits: [...]}`) to the run's evidence. */
export function collectEvidence(kind: AgentKind, store: EvidenceStore, result: unknown): void {
  if (!result || typeof result !== 'object') return
  const hits = (result as { hits?: unknown }).hits
  if (!Array.isArray(hits)) return
  for (const raw of hits) {
    if (!raw || typeof raw !== 'object') continue
    const h = raw as Record<string, unknown>
    if (!present(h.hitId)) continue
    if (kind === 'reader') {
      if (!present(h.bookId)) continue
      const entry: ReaderEvidence = {
        hitId: idText(h.hitId),
        bookId: idText(h.bookId),
        chapterKey: text(h.chapterKey),
        chapterTitle: text(h.chapterTitle),
        cfi: text(h.cfi),
        page: num(h.page),
        snippet: text(h.snippet) ?? '',
        score: num(h.score) ?? 0,
        source: text(h.source) || 'vector',
      }
      store.put(entry)
    } else {
      if (!present(h.itemId)) continue
      const citation: Record<string, unknown> = {
        type: 'thought',
        itemId: idText(h.itemId),
        itemType: text(h.itemType) || 'unknown',
      }
      for (const k of ['snippet', 'title', 'chapterKey', 'chapterTitle', 'cfi', 'bookId', 'bookTitle']) {
        if (h[k] !== undefined) citation[k] = h[k]
      }
      store.put({ hitId: idText(h.hitId), citation })
    }
  }
}

/** The citations of a thought answer: the last 8 entries' citations, oldest first. */
export function thoughtCitations(store: EvidenceStore): Record<string, unknown>[] {
  return store
    .entries()
    .slice(-8)
    .map((e) => (e as { citation?: Record<string, unknown> }).citation)
    .filter((c): c is Record<string, unknown> => !!c)
}
