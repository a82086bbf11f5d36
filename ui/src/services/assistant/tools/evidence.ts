// A run's evidence: every search hit under its own hit id, in the order found;
// and the run's search budget.

export interface ReaderEvidence {
  hitId: string
  bookId: string
  chapterKey: string | null
  chapterTitle: string | null
  cfi: string | null
  page: number | null
  snippet: string
  score: number
  source: string
}

export interface ThoughtEvidence {
  hitId: string
  citation: Record<string, unknown>
  annotation?: unknown
}

export type EvidenceEntry = ReaderEvidence | ThoughtEvidence

export function createEvidenceStore(prefix: 'hit_' | 'thit_' = 'hit_') {
  const entries = new Map<string, EvidenceEntry>()
  let counter = 0
  return {
    /** The next hit id of this run: hit_001, hit_002, …, hit_1000. */
    nextHitId(): string {
      counter += 1
      return `${prefix}${String(counter).padStart(3, '0')}`
    },
    put(entry: EvidenceEntry): void {
      entries.set(entry.hitId, entry)
    },
    get: (hitId: string) => entries.get(hitId),
    entries: () => [...entries.values()],
  }
}

export type EvidenceStore = ReturnType<typeof createEvidenceStore>

export const DEFAULT_SEARCH_BUDGET = 4

/** The search units of a run; `undefined` or Infinity never runs out. */
export function createSearchBudget(units: number = DEFAULT_SEARCH_BUDGET) {
  let left = units === Infinity ? Infinity : Math.max(0, Math.floor(Number.isFinite(units) ? units : DEFAULT_SEARCH_BUDGET))
  return {
    take(): void {
      if (left <= 0) throw new Error('tool_budget_exceeded')
      left -= 1
    },
    get left() {
      return left
    },
  }
}

export type SearchBudget = ReturnType<typeof createSearchBudget>

/** Citations of a reader answer: the last 8 entries, oldest first, absent members left out. */
export function readerCitations(store: EvidenceStore, scopeBookId: string): Record<string, unknown>[] {
  return store
    .entries()
    .slice(-8)
    .map((raw) => {
      const e = raw as ReaderEvidence
      const c: Record<string, unknown> = { type: 'book', bookId: e.bookId || scopeBookId }
      for (const k of ['chapterKey', 'chapterTitle', 'cfi', 'page', 'snippet'] as const) {
        if (e[k] !== null && e[k] !== undefined) c[k] = e[k]
      }
      c.source = e.source || 'vector'
      return c
    })
}

/** Cuts a trimmed text to n code points with "…". */
export function cutSnippet(text: unknown, n = 120): string {
  const t = typeof text === 'string' ? text.trim() : ''
  const chars = Array.from(t)
  return chars.length <= n ? t : `${chars.slice(0, n).join('')}…`
}
