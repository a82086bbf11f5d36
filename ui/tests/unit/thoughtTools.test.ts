import { describe, expect, it } from 'vitest'
import { conversationHistory } from '../../src/services/assistant/tools/conversationHistory'
import { createEvidenceStore } from '../../src/services/assistant/tools/evidence'
import { createThoughtTools, type ThoughtToolDeps } from '../../src/services/assistant/tools/thoughtTools'
import { readingRange, scopeBoundMs } from '../../src/services/assistant/tools/thoughtScopeTime'
import type { ThoughtScope } from '../../src/services/assistant/agent/types'
import type { AnnotationDto } from '../../src/services/types'

// Day windows are checked around the spring clock change (29 March 2026 has 23 hours).
process.env.TZ = 'Europe/Berlin'

const at = (d: number, h = 12) => new Date(2026, 2, d, h).getTime()

function ann(id: string, bookId: string, type: 'note' | 'highlight', over: Partial<AnnotationDto> = {}): AnnotationDto {
  const loc = { v: 1, format: 'epub', payload: { cfi: ` epubcfi(/6/4!/4/${id.length}) ` } }
  return {
    id, bookId, type, range: { start: loc, end: loc } as never, style: {} as never,
    noteText: type === 'note' ? `note ${id}` : null, excerpt: `excerpt ${id}`, chapterKey: `ch-${id}.xhtml`,
    createdAt: at(20), updatedAt: at(20), deletedAt: null, ...over,
  }
}

// Ten books; b9 and b10 were read most recently, b1 never.
const books = Array.from({ length: 10 }, (_, i) => ({
  id: `b${i + 1}`, title: `Book ${i + 1}`, author: i ? `A${i}` : undefined, format: i === 2 ? 'pdf' : 'epub',
  lastReadAt: i === 0 ? undefined : new Date(at(1 + i)).toISOString(),
}))

function fakeDeps(annotations: Record<string, AnnotationDto[]>, over: Partial<ThoughtToolDeps> = {}) {
  const created: Record<string, unknown>[] = []
  const asked: string[] = []
  const ranges: unknown[] = []
  const deps: ThoughtToolDeps = {
    now: () => at(30, 10),
    listBooks: async () => books,
    listAnnotations: async (bookId) => {
      asked.push(bookId)
      return annotations[bookId] ?? []
    },
    getRangeSummary: async (r) => {
      ranges.push(r)
      return { activeMs: 60_000, sessions: 1, activeDays: 1, distinctBooks: 1, highlightCount: 0, noteCount: 0, noteChars: 0 }
    },
    listYearDaily: async () => [],
    getAnalyticsState: async () => ({ openDays: [] }),
    listAnalyticsEvents: async () => [],
    getIndexState: async () => null,
    queryBook: async () => [],
    embedBatch: async () => ({ vectors: [] }),
    getBookOpenUrl: async () => '',
    createEpubEngine: async () => ({}),
    createPdfEngine: async () => ({}),
    createAnnotation: async (a) => {
      created.push(a as never)
      return { id: `new-${created.length}` }
    },
    listSessions: async () => [],
    getSession: async () => Promise.reject(new Error('not_found')),
    ...over,
  }
  return { deps, created, asked, ranges }
}

const tools = (deps: ThoughtToolDeps, scope: ThoughtScope = {}, budget?: number) =>
  createThoughtTools({ scope, task: undefined }, null, createEvidenceStore('thit_'), budget, deps)

type Hits = { hits: Record<string, unknown>[] }

describe('thought items', () => {
  it('without books in scope, reads the 8 most recently read books, newest first', async () => {
    const { deps, asked } = fakeDeps({})
    await tools(deps).list_thought_items.execute({})
    expect(asked).toEqual(['b10', 'b9', 'b8', 'b7', 'b6', 'b5', 'b4', 'b3'])
    const given = fakeDeps({})
    await tools(given.deps, { bookIds: ['b1', ''] }).list_thought_items.execute({})
    expect(given.asked).toEqual(['b1'])
  })

  it.each([
    // [name, scope, tool, args, expected item ids]
    ['kinds, deleted and empty texts', {}, 'list_thought_items', {}, ['h1', 'n1', 'late']],
    ['highlights only', {}, 'list_highlight_items', {}, ['h1', 'late']],
    ['notes only', {}, 'list_idea_items', {}, ['n1']],
    ['kind asked', {}, 'list_thought_items', { kind: 'note' }, ['n1']],
    ['limit', {}, 'list_thought_items', { limit: 1 }, ['h1']],
    ['keyword over excerpt, note and chapter key', {}, 'search_thought_items', { query: ' NOTE N1 ' }, ['n1']],
    ['keyword in chapter key', {}, 'search_thought_items', { query: 'ch-h1' }, ['h1']],
    ['since/until by instant', { since: new Date(at(19)).toISOString(), until: new Date(at(21)).toISOString() }, 'list_thought_items', {}, ['h1', 'n1']],
    ['update time outside the window', { since: new Date(at(25)).toISOString() }, 'list_thought_items', {}, ['late']],
    ['a bare day covers the whole local day', { since: '2026-03-29', until: '2026-03-29' }, 'list_thought_items', {}, ['late']],
  ] as [string, ThoughtScope, 'list_thought_items', Record<string, unknown>, string[]][])('%s', async (_n, scope, tool, args, ids) => {
    const late = ann('late', 'b10', 'highlight', { createdAt: at(1), updatedAt: new Date(2026, 2, 29, 23, 30).getTime() })
    const { deps } = fakeDeps({
      b10: [
        ann('h1', 'b10', 'highlight'),
        ann('n1', 'b10', 'note'),
        ann('blank', 'b10', 'note', { noteText: ' \n ' }),
        ann('gone', 'b10', 'highlight', { deletedAt: at(21) }),
        late,
      ],
    })
    const out = (await tools(deps, scope)[tool].execute(args)) as Hits
    expect(out.hits.map((h) => h.itemId)).toEqual(ids)
  })

  it('hits carry thit ids and the citation; the default budget refuses the fifth search', async () => {
    const { deps } = fakeDeps({ b10: [ann('n1', 'b10', 'note', { chapterKey: null })] })
    const t = tools(deps)
    const out = (await t.list_idea_items.execute({})) as Hits
    expect(out.hits[0]).toEqual({
      hitId: 'thit_001', type: 'thought', itemId: 'n1', itemType: 'idea', snippet: 'note n1', title: null, chapterKey: null,
      cfi: 'epubcfi(/6/4!/4/2)', bookId: 'b10', bookTitle: 'Book 10',
    })
    for (let i = 0; i < 3; i++) await t.list_thought_items.execute({})
    await expect(t.search_thought_items.execute({ query: 'x' })).rejects.toThrow('tool_budget_exceeded')
  })
})

describe('write tools', () => {
  it('save_as_idea and add_roam_quiz anchor at the cited item; unknown or uncited ids fail', async () => {
    const noCfi = ann('nocfi', 'b10', 'highlight', { range: { start: { v: 1, format: 'pdf', payload: { page: 3 } }, end: {} } as never })
    const { deps, created } = fakeDeps({ b10: [ann('h1', 'b10', 'highlight'), noCfi] })
    const t = tools(deps)
    await t.list_highlight_items.execute({})
    expect(await t.save_as_idea.execute({ sourceHitId: 'thit_001', noteText: 'idea' })).toEqual({ ok: true, annotationId: 'new-1' })
    await t.add_roam_quiz.execute({ sourceHitId: 'thit_001', question: 'Q?', referenceAnswer: 'A.' })
    const at1 = { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/4!/4/2)' } }
    expect(created).toEqual([
      { bookId: 'b10', type: 'note', range: { start: at1, end: at1 }, style: { colorSlot: 1, kind: 'highlight', textColorEnabled: false }, noteText: 'idea', chapterKey: 'ch-h1.xhtml' },
      { bookId: 'b10', type: 'note', range: { start: at1, end: at1 }, style: { colorSlot: 1, kind: 'highlight', textColorEnabled: false }, noteText: 'A.', excerpt: 'Q?', chapterKey: 'ch-h1.xhtml' },
    ])
    await expect(t.save_as_idea.execute({ sourceHitId: 'thit_099', noteText: 'x' })).rejects.toThrow('missing_thought_item')
    await expect(t.save_as_idea.execute({ sourceHitId: 'thit_002', noteText: 'x' })).rejects.toThrow('missing_cfi')
  })
})

describe('write tool guards', () => {
  const bigNote = 'n'.repeat(3 * 1024 * 1024)
  const deepCfi = `epubcfi(/6/4!${'/2'.repeat(50_000)})`
  it.each([
    ['a book that does not exist', { bookId: 'gone' }, 'book_not_found'],
    ['a book that is not an EPUB', { bookId: 'b3' }, 'unsupported_book_format:pdf'],
    ['an anchor that is no EPUB CFI', { cfi: '/6/4!/2' }, 'missing_cfi'],
    ['a 50,000-step CFI', { cfi: deepCfi }, 'note_locator_too_long'],
    ['a 3 MB note', { noteText: bigNote }, 'note_text_too_long'],
  ])('save_book_idea and add_book_roam_quiz refuse %s', async (_n, change, message) => {
    const { deps, created } = fakeDeps({})
    const t = tools(deps)
    const args = { bookId: 'b10', cfi: 'epubcfi(/6/4!/2)', noteText: 'idea', ...change }
    await expect(t.save_book_idea.execute(args)).rejects.toThrow(message)
    const quiz = { bookId: args.bookId, cfi: args.cfi, question: 'Q?', referenceAnswer: args.noteText }
    await expect(t.add_book_roam_quiz.execute(quiz)).rejects.toThrow(message)
    expect(created).toEqual([])
  })

  it('the cited-item writes refuse an oversized note; a note of ordinary size is stored', async () => {
    const { deps, created } = fakeDeps({ b10: [ann('h1', 'b10', 'highlight')] })
    const t = tools(deps)
    await t.list_highlight_items.execute({})
    await expect(t.save_as_idea.execute({ sourceHitId: 'thit_001', noteText: bigNote })).rejects.toThrow('note_text_too_long')
    await expect(t.add_roam_quiz.execute({ sourceHitId: 'thit_001', question: bigNote, referenceAnswer: 'A' })).rejects.toThrow('note_text_too_long')
    expect(await t.save_book_idea.execute({ bookId: ' b10 ', cfi: ' epubcfi(/6/4!/2) ', noteText: 'n'.repeat(20_000) })).toEqual({ ok: true, annotationId: 'new-1' })
    expect(created).toHaveLength(1)
  })
})

describe('statistics and analytics', () => {
  it.each([
    ['defaults: 29 calendar days back to the end of today', {}, ['2026-03-01', '2026-03-30', new Date(2026, 2, 1).getTime(), new Date(2026, 2, 31).getTime() - 1]],
    ['days given', { startDay: ' 2026-03-28 ', endDay: '2026-03-29' }, ['2026-03-28', '2026-03-29', new Date(2026, 2, 28).getTime(), new Date(2026, 2, 30).getTime() - 1]],
    ['instants given', { since: '2026-03-29T08:00:00Z', until: '2026-03-29T20:00:00Z' }, ['2026-03-29', '2026-03-29', Date.parse('2026-03-29T08:00:00Z'), Date.parse('2026-03-29T20:00:00Z')]],
  ])('reading range: %s', (_n, args, [startDay, endDay, startAtMs, endAtMs]) => {
    expect(readingRange(args, at(30, 10))).toEqual({ startDay, endDay, startAtMs, endAtMs })
  })

  it('the summary carries _range and _units; year daily its units; no events gives the hint', async () => {
    const { deps, ranges } = fakeDeps({})
    const t = tools(deps)
    const out = (await t.get_reading_range_summary.execute({ startDay: '2026-03-29', endDay: '2026-03-29' })) as Record<string, unknown>
    // 29 March 2026 has 23 hours in Berlin.
    const range = { startDay: '2026-03-29', endDay: '2026-03-29', startAtMs: new Date(2026, 2, 29).getTime(), endAtMs: new Date(2026, 2, 29).getTime() + 23 * 3_600_000 - 1 }
    expect(out).toMatchObject({ activeMs: 60_000, _range: range, _units: { activeMs: 'ms', startAtMs: 'ms_since_unix_epoch', endAtMs: 'ms_since_unix_epoch' } })
    expect(ranges).toEqual([range])
    expect(await t.list_reading_year_daily.execute({ year: 2026 })).toEqual({ year: 2026, daily: [], _units: { activeMs: 'ms' } })
    expect(await t.list_analytics_events.execute({})).toEqual({ events: [], _units: { at: 'ms_since_unix_epoch' }, hint: 'analytics_not_available' })
    const withEvents = fakeDeps({}, { listAnalyticsEvents: async () => [{ name: 'x', at: 1 }] })
    expect(await tools(withEvents.deps).list_analytics_events.execute({})).toEqual({ events: [{ name: 'x', at: 1 }], _units: { at: 'ms_since_unix_epoch' } })
  })

  it('list_books: most recently read first, never-read last; scope echo', async () => {
    const { deps } = fakeDeps({})
    const t = tools(deps, { since: '2026-03-01' })
    const out = (await t.list_books.execute({ limit: 40 })) as { books: { bookId: string; author: string }[] }
    expect(out.books.map((b) => b.bookId)).toEqual(['b10', 'b9', 'b8', 'b7', 'b6', 'b5', 'b4', 'b3', 'b2', 'b1'])
    expect(out.books.at(-1)?.author).toBe('')
    expect(await t.get_thought_scope.execute({})).toEqual({ bookIds: null, since: '2026-03-01', until: null, task: 'overview' })
    expect(Object.keys(t)).toHaveLength(18)
    expect(scopeBoundMs('garbage', 'start')).toBeNull()
  })
})

describe('conversation_history over many sessions', () => {
  it('does not load sessions last updated before the range', async () => {
    const now = at(30, 10)
    const loaded: string[] = []
    const turn = (id: string, createdAt: number) => ({
      id, createdAt, payload: { v: 1, kind: 'thought', turn: { id, createdAt, question: `q ${id}`, assistant: { answerMarkdown: 'a' } } },
    })
    const sessions = [
      { id: 'new', kind: 'thought', title: 'N', summary: '', updatedAt: now - 1000, turns: [turn('t-new', now - 1000)] },
      { id: 'old', kind: 'thought', title: 'O', summary: '', updatedAt: now - 20 * 86_400_000, turns: [turn('t-old', now - 20 * 86_400_000)] },
    ]
    const deps = {
      now: () => now,
      listSessions: async ({ kind }: { kind: string }) => sessions.filter((s) => s.kind === kind) as never,
      getSession: async (id: string) => {
        loaded.push(id)
        const s = sessions.find((x) => x.id === id)!
        return { session: s, turns: s.turns } as never
      },
    }
    const out = await conversationHistory(deps, { kinds: 'thought', preset: 'last_n_days', days: 3 })
    expect(out.turns.map((t) => t.turnId)).toEqual(['t-new'])
    expect(loaded).toEqual(['new'])
  })
})
