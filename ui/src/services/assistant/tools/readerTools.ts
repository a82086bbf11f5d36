// The reader assistant's local tools over the open book.
import { z } from 'zod'
import type { EndpointSettings } from '../../settingsRecord'
import type { ReaderAssistantRequest } from '../agent/types'
import { readChapterContent, readPageRangeContent, type BookContentDeps } from './bookContent'
import { conversationHistoryTool, type ConversationHistoryDeps } from './conversationHistory'
import { createSearchBudget, type EvidenceStore } from './evidence'
import { createNoteAnnotation, type NoteDeps } from './noteAnnotation'
import type { ToolMap } from './toolTypes'
import { vectorSearch, type VectorSearchDeps } from './vectorSearch'

export type ReaderToolDeps = VectorSearchDeps & BookContentDeps & ConversationHistoryDeps & NoteDeps

const id = z.string().trim().min(1)

export function createReaderTools(
  request: Pick<ReaderAssistantRequest, 'scope'>,
  endpoint: EndpointSettings | null,
  evidence: EvidenceStore,
  budgetUnits: number | undefined,
  deps: ReaderToolDeps,
): ToolMap {
  const scope = request.scope
  const budget = createSearchBudget(budgetUnits)
  const run = { deps, endpoint, evidence, budget, kind: 'reader' as const }

  /** Writes go only into the scope's book (and pass every write tool's checks). */
  async function writeNote(a: { bookId: string; cfi: string | undefined; noteText: string; excerpt?: string; chapterKey?: string }) {
    if (!scope.bookId || a.bookId.trim() !== scope.bookId) throw new Error('book_out_of_scope')
    const annotationId = await createNoteAnnotation(deps, {
      bookId: scope.bookId, cfi: a.cfi, noteText: a.noteText, excerpt: a.excerpt, chapterKey: a.chapterKey || scope.chapterKey,
    })
    return { ok: true, annotationId }
  }

  return {
    conversation_history: conversationHistoryTool(deps),
    get_reader_state: {
      description: 'Get the current reader context and scope (book/chapter/selection).',
      inputSchema: z.object({}),
      execute: async () => ({
        bookId: scope.bookId ?? null,
        chapterKey: scope.chapterKey ?? null,
        chapterTitle: scope.chapterTitle ?? null,
        selectionCfi: scope.selectionCfi ?? null,
        selectionText: scope.selectionText ?? null,
        fullBook: scope.fullBook === true,
      }),
    },
    get_index_status: {
      description: 'Get vector index state for the current book.',
      inputSchema: z.object({ bookId: id }),
      execute: async (input) => {
        const s = await deps.getIndexState((input as { bookId: string }).bookId)
        return {
          ready: s?.status === 'ready' && s.chunkCount > 0,
          status: s?.status ?? 'unknown',
          chunkCount: s?.chunkCount ?? 0,
          embeddingModelId: s?.embeddingModelId ?? null,
          dim: s?.dim ?? null,
        }
      },
    },
    vector_search_chapter: {
      description: 'Semantic search within the current chapter. Returns minimal evidence with CFI/page anchors.',
      inputSchema: z.object({ bookId: id, chapterKey: id, query: id, k: z.number().int().min(1).max(20).optional() }),
      execute: (input) => vectorSearch(run, input as { bookId: string; chapterKey: string; query: string; k?: number }),
    },
    vector_search_book: {
      description: 'Semantic search across the whole book (only if user enabled full-book scope).',
      inputSchema: z.object({ bookId: id, query: id, k: z.number().int().min(1).max(20).optional() }),
      execute: async (input) => {
        if (scope.fullBook !== true) throw new Error('scope_full_book_required')
        return vectorSearch(run, input as { bookId: string; query: string; k?: number })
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
        maxItems: z.number().int().min(1).max(50).optional(),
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
        maxPagesOrSections: z.number().int().min(1).max(50).optional(),
        maxChars: z.number().int().min(500).max(80000).optional(),
      }),
      execute: (input) => readChapterContent(deps, input as Parameters<typeof readChapterContent>[1]),
    },
    save_as_idea: {
      description: 'Save a short idea/note anchored to a CFI location in the book.',
      inputSchema: z.object({ bookId: id, cfi: id, noteText: id, excerpt: z.string().optional(), chapterKey: z.string().optional() }),
      execute: (input) => writeNote(input as { bookId: string; cfi: string; noteText: string; excerpt?: string; chapterKey?: string }),
    },
    add_roam_quiz: {
      description: 'Create a self-test card as a note annotation so it will enter the roam review queue.',
      inputSchema: z.object({ bookId: id, question: id, referenceAnswer: id, cfi: z.string().optional(), chapterKey: z.string().optional() }),
      execute: (input) => {
        const a = input as { bookId: string; question: string; referenceAnswer: string; cfi?: string; chapterKey?: string }
        const cfi = a.cfi?.trim() || scope.selectionCfi
        return writeNote({ bookId: a.bookId, cfi, noteText: a.referenceAnswer, excerpt: a.question, chapterKey: a.chapterKey })
      },
    },
  }
}
