// The thought assistant's local tools over the whole library: notes and
// highlights, reading statistics, usage analytics, past conversations and
// book content.
import { z } from 'zod'
import type { EndpointSettings } from '../../settingsRecord'
import type { DailyStatDto, RangeSummaryDto } from '../../types'
import type { ThoughtAssistantRequest } from '../agent/thoughtPrompt'
import { readChapterContent, readPageRangeContent, type BookContentDeps } from './bookContent'
import { conversationHistoryTool, type ConversationHistoryDeps } from './conversationHistory'
import { createSearchBudget, type EvidenceStore, type ThoughtEvidence } from './evidence'
import { createNoteAnnotation, type NoteDeps } from './noteAnnotation'
import { booksByRecentRead, listThoughtItems, type ThoughtItemDeps, type ThoughtItemQuery } from './thoughtItems'
import { readingRange } from './thoughtScopeTime'
import type { ToolMap } from './toolTypes'
import { vectorSearch, type VectorSearchDeps } from './vectorSearch'

export interface ThoughtOnlyDeps {
  listBooks(): Promise<{ id: string; title: string; author?: string; format: string; lastReadAt?: string }[]>
  getRangeSummary(range: { startDay: string; endDay: string; startAtMs: number; endAtMs: number }): Promise<RangeSummaryDto>
  listYearDaily(year: number): Promise<DailyStatDto[]>
  getAnalyticsState(): Promise<unknown>
  listAnalyticsEvents(opts: { name?: string; sinceAt?: number; untilAt?: number; limit?: number }): Promise<unknown[]>
}

export type ThoughtToolDeps = ThoughtOnlyDeps &
  ThoughtItemDeps &
  VectorSearchDeps &
  BookContentDeps &
  ConversationHistoryDeps &
  NoteDeps

const id = z.string().trim().min(1)
const limit = (max: number) => z.number().int().min(1).max(max).optional()

export function createThoughtTools(
  request: Pick<ThoughtAssistantRequest, 'scope' | 'task'>,
  endpoint: EndpointSettings | null,
  evidence: EvidenceStore,
  budgetUnits: number | undefined,
  deps: ThoughtToolDeps,
): ToolMap {
  const scope = request.scope ?? {}
  const budget = createSearchBudget(budgetUnits)
  const now = () => (deps.now ?? Date.now)()
  let titles: Map<string, string> = new Map()
  const run = { deps, endpoint, evidence, budget, kind: 'thought' as const, bookTitle: (bookId: string) => titles.get(bookId) ?? '' }

  async function items(q: ThoughtItemQuery) {
    budget.take()
    return listThoughtItems(deps, scope, evidence, q)
  }

  /** The annotation behind a cited thought item, with the CFI its new note is anchored at. */
  function citedItem(sourceHitId: string) {
    const entry = evidence.get(sourceHitId.trim()) as ThoughtEvidence | undefined
    const annotation = entry?.annotation as { bookId: string; chapterKey: string | null; range?: { start?: unknown } } | undefined
    if (!annotation) throw new Error('missing_thought_item')
    const cfi = (annotation.range?.start as { payload?: { cfi?: unknown } } | undefined)?.payload?.cfi
    if (typeof cfi !== 'string' || !cfi.trim()) throw new Error('missing_cfi')
    return { bookId: annotation.bookId, chapterKey: annotation.chapterKey ?? undefined, cfi: cfi.trim() }
  }

  async function note(a: { bookId: string; cfi: string; noteText: string; excerpt?: string; chapterKey?: string }) {
    return { ok: true, annotationId: await createNoteAnnotation(deps, a) }
  }

  return {
    conversation_history: conversationHistoryTool(deps),
    get_thought_scope: {
      description: 'Get the current thought assistant scope (books/time).',
      inputSchema: z.object({}),
      execute: async () => ({
        bookIds: scope.bookIds ?? null,
        since: scope.since ?? null,
        until: scope.until ?? null,
        task: request.task || 'overview',
      }),
    },
    get_reading_range_summary: {
      description: 'Get reading stats summary for a time range. Note: activeMs is milliseconds (ms).',
      inputSchema: z.object({
        startDay: z.string().regex(/^\s*\d{4}-\d{2}-\d{2}\s*$/).optional(),
        endDay: z.string().regex(/^\s*\d{4}-\d{2}-\d{2}\s*$/).optional(),
        since: z.string().optional(),
        until: z.string().optional(),
      }),
      execute: async (input) => {
        const range = readingRange(input as Parameters<typeof readingRange>[0], now())
        const summary = await deps.getRangeSummary(range)
        return {
          ...summary,
          _range: range,
          _units: { activeMs: 'ms', startAtMs: 'ms_since_unix_epoch', endAtMs: 'ms_since_unix_epoch' },
        }
      },
    },
    list_reading_year_daily: {
      description: 'List reading daily stats for a given year. Note: activeMs is milliseconds (ms).',
      inputSchema: z.object({ year: z.number().int().min(1970).max(3000) }),
      execute: async (input) => {
        const year = (input as { year: number }).year
        return { year, daily: await deps.listYearDaily(year), _units: { activeMs: 'ms' } }
      },
    },
    get_analytics_state: {
      description: 'Get local analytics state (e.g., open days and retention flags).',
      inputSchema: z.object({}),
      execute: () => deps.getAnalyticsState(),
    },
    list_analytics_events: {
      description: 'List local analytics events for user behavior analysis.',
      inputSchema: z.object({
        name: z.string().optional(),
        sinceAt: z.number().int().optional(),
        untilAt: z.number().int().optional(),
        limit: limit(500),
      }),
      execute: async (input) => {
        const events = await deps.listAnalyticsEvents(input as { name?: string; sinceAt?: number; untilAt?: number; limit?: number })
        const units = { at: 'ms_since_unix_epoch' }
        return events.length ? { events, _units: units } : { events: [], _units: units, hint: 'analytics_not_available' }
      },
    },
    list_books: {
      description: 'List books in the library with ids and titles.',
      inputSchema: z.object({ limit: limit(40) }),
      execute: async (input) => {
        const n = (input as { limit?: number }).limit ?? 20
        const books = booksByRecentRead(await deps.listBooks()).slice(0, n)
        return { books: books.map((b) => ({ bookId: b.id, title: b.title, author: b.author ?? '' })) }
      },
    },
    get_book_page_range_content: {
      description:
        'Get raw book content between two pages. For PDF: physical pages; for EPUB: spine section index (1-based).',
      inputSchema: z.object({
        bookId: id,
        format: z.enum(['pdf', 'epub']).optional(),
        startPage: z.number().int().min(1),
        endPage: z.number().int().min(1),
        maxItems: limit(50),
        maxCharsPerItem: z.number().int().min(200).max(20000).optional(),
      }),
      execute: (input) => readPageRangeContent(deps, input as Parameters<typeof readPageRangeContent>[1]),
    },
    get_book_chapter_content: {
      description:
        'Get raw content for a chapter. EPUB: chapterKey is href/section:*; PDF: chapterKey is page:* or a TOC label/id.',
      inputSchema: z.object({
        bookId: id,
        chapterKey: id,
        format: z.enum(['pdf', 'epub']).optional(),
        maxPagesOrSections: limit(50),
        maxChars: z.number().int().min(500).max(80000).optional(),
      }),
      execute: (input) => readChapterContent(deps, input as Parameters<typeof readChapterContent>[1]),
    },
    list_highlight_items: {
      description: 'List highlight items (annotations.type=highlight) within scope for grounding.',
      inputSchema: z.object({ limit: limit(40) }),
      execute: (input) => items({ kind: 'highlight', limit: (input as { limit?: number }).limit ?? 16 }),
    },
    list_idea_items: {
      description: 'List idea items (annotations.type=note) within scope for grounding.',
      inputSchema: z.object({ limit: limit(40) }),
      execute: (input) => items({ kind: 'note', limit: (input as { limit?: number }).limit ?? 16 }),
    },
    list_thought_items: {
      description: 'List recent thought items (notes/highlights) within the current scope for grounding.',
      inputSchema: z.object({ limit: limit(40), kind: z.enum(['any', 'note', 'highlight']).optional() }),
      execute: (input) => {
        const a = input as { limit?: number; kind?: 'any' | 'note' | 'highlight' }
        return items({ kind: a.kind ?? 'any', limit: a.limit ?? 16 })
      },
    },
    search_thought_items: {
      description: 'Search thought items (notes/highlights) by keyword within scope. Returns minimal snippets and ids.',
      inputSchema: z.object({ query: id, limit: limit(20) }),
      execute: (input) => {
        const a = input as { query: string; limit?: number }
        return items({ kind: 'any', limit: a.limit ?? 12, query: a.query })
      },
    },
    vector_search_book: {
      description: 'Semantic search within a specific book (HNSW). Returns minimal evidence with anchors (EPUB: CFI, PDF: page).',
      inputSchema: z.object({ bookId: id, query: id, k: limit(20) }),
      execute: async (input) => {
        titles = new Map((await deps.listBooks()).map((b) => [b.id, b.title]))
        return vectorSearch(run, input as { bookId: string; query: string; k?: number })
      },
    },
    save_book_idea: {
      description: 'Save a note anchored to a book CFI (book citation).',
      inputSchema: z.object({ bookId: id, cfi: id, noteText: id, excerpt: z.string().optional(), chapterKey: z.string().optional() }),
      execute: (input) => note(input as { bookId: string; cfi: string; noteText: string; excerpt?: string; chapterKey?: string }),
    },
    add_book_roam_quiz: {
      description: 'Create a roam quiz anchored to a book CFI (book citation).',
      inputSchema: z.object({ bookId: id, cfi: id, question: id, referenceAnswer: id, chapterKey: z.string().optional() }),
      execute: (input) => {
        const a = input as { bookId: string; cfi: string; question: string; referenceAnswer: string; chapterKey?: string }
        return note({ bookId: a.bookId, cfi: a.cfi, noteText: a.referenceAnswer, excerpt: a.question, chapterKey: a.chapterKey })
      },
    },
    save_as_idea: {
      description: 'Save a derived idea as a new note, anchored at a cited thought item\'s CFI if possible.',
      inputSchema: z.object({ sourceHitId: id, noteText: id, excerpt: z.string().optional() }),
      execute: async (input) => {
        const a = input as { sourceHitId: string; noteText: string; excerpt?: string }
        return note({ ...citedItem(a.sourceHitId), noteText: a.noteText, excerpt: a.excerpt })
      },
    },
    add_roam_quiz: {
      description: 'Create a self-test card as a note anchored at a cited thought item so it enters roam queue.',
      inputSchema: z.object({ sourceHitId: id, question: id, referenceAnswer: id }),
      execute: async (input) => {
        const a = input as { sourceHitId: string; question: string; referenceAnswer: string }
        return note({ ...citedItem(a.sourceHitId), noteText: a.referenceAnswer, excerpt: a.question })
      },
    },
  }
}
