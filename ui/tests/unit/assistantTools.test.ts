import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { conversationHistory, historyRange } from '../../src/services/assistant/tools/conversationHistory'
import { createEvidenceStore, readerCitations } from '../../src/services/assistant/tools/evidence'
import { createReaderTools, type ReaderToolDeps } from '../../src/services/assistant/tools/readerTools'
import { pdfChapterPages } from '../../src/services/assistant/tools/bookContent'
import type { ReaderScope } from '../../src/services/assistant/agent/types'

function hit(chapterKey: string | null, i: number) {
  return { bookId: 'b1', chapterKey, chapterTitle: `T${i}`, cfi: `epubcfi(/6/${i})`, page: null, snippet: `snippet ${i}`, hnswId: i, score: 1 - i / 100 }
}

function fakeDeps(over: Partial<ReaderToolDeps> = {}) {
  const created: unknown[] = []
  const deps: ReaderToolDeps = {
    getIndexState: async () => ({ bookId: 'b1', embeddingModelId: 'm', dim: 3, chunkCount: 10, builtAt: 0, status: 'ready', diskBytes: 0, updatedAt: 0, lastErrorJson: null }),
    queryBook: async ({ limit }) => Array.from({ length: Math.min(Number(limit), 14) }, (_, i) => hit(i % 2 ? 'other.xhtml' : 'ch%201.xhtml#p2', i)),
    embedBatch: async () => ({ vectors: [[0.1, 0.2, 0.3]] }),
    listBooks: async () => [{ id: 'b1', format: 'epub' }, { id: 'p1', format: 'pdf' }],
    getBookOpenUrl: async () => '',
    createEpubEngine: async () => ({}),
    createPdfEngine: async () => ({}),
    createAnnotation: async (a) => {
      created.push(a)
      return { id: `ann-${created.length}` }
    },
    listSessions: async () => [],
    getSession: async () => Promise.reject(new Error('not_found')),
    ...over,
  }
  return { deps, created }
}

const scope = (over: Partial<ReaderScope> = {}): ReaderScope => ({ bookId: 'b1', chapterKey: 'ch 1.xhtml', fullBook: false, ...over })
const endpoint = { baseUrl: 'http://127.0.0.1:1/v1', model: 'm' }

describe('reader tools', () => {
  it('a default budget of 4 refuses the fifth search; hit ids count per run', async () => {
    const { deps } = fakeDeps()
    const evidence = createEvidenceStore()
    const tools = createReaderTools({ scope: scope({ fullBook: true }) }, endpoint, evidence, undefined, deps)
    const args = { bookId: 'b1', chapterKey: 'ch 1.xhtml', query: 'q', k: 2 }
    const first = (await tools.vector_search_chapter.execute(args)) as { hits: { hitId: string }[] }
    expect(first.hits.map((h) => h.hitId)).toEqual(['hit_001', 'hit_002'])
    for (let i = 0; i < 3; i++) await tools.vector_search_book.execute({ bookId: 'b1', query: 'q', k: 1 })
    await expect(tools.vector_search_chapter.execute(args)).rejects.toThrow('tool_budget_exceeded')
    // Citations: the last 8 entries, oldest first; a fresh store restarts at hit_001.
    expect(readerCitations(evidence, 'b1').map((c) => c.cfi)).toEqual(['epubcfi(/6/0)', 'epubcfi(/6/2)', 'epubcfi(/6/0)', 'epubcfi(/6/0)', 'epubcfi(/6/0)'])
    expect(createEvidenceStore().nextHitId()).toBe('hit_001')
    const unlimited = createReaderTools({ scope: scope() }, endpoint, createEvidenceStore(), Infinity, deps)
    for (let i = 0; i < 6; i++) await unlimited.vector_search_chapter.execute(args)
  })

  it('the chapter filter compares keys without fragment, decoded; no match keeps the whole book', async () => {
    const { deps } = fakeDeps()
    const tools = createReaderTools({ scope: scope() }, endpoint, createEvidenceStore(), undefined, deps)
    const inChapter = (await tools.vector_search_chapter.execute({ bookId: 'b1', chapterKey: 'ch 1.xhtml', query: 'q', k: 3 })) as { hits: { chapterKey: string; snippet: string }[] }
    expect(inChapter.hits.map((h) => h.snippet)).toEqual(['snippet 0', 'snippet 2', 'snippet 4'])
    const none = (await tools.vector_search_chapter.execute({ bookId: 'b1', chapterKey: 'missing.xhtml', query: 'q', k: 3 })) as { hits: { snippet: string }[]; index: unknown }
    expect(none.hits.map((h) => h.snippet)).toEqual(['snippet 0', 'snippet 1', 'snippet 2'])
    expect(none.index).toEqual({ ready: true, embeddingModelId: 'm', dim: 3 })
  })

  it.each([
    ['index not ready', { getIndexState: async () => null }, { hits: [], index: { ready: false, embeddingModelId: null, dim: null } }],
    ['dimension mismatch', { embedBatch: async () => ({ vectors: [[1, 2]] }) }, 'vector_dim_mismatch'],
    ['empty embedding', { embedBatch: async () => ({ vectors: [] }) }, 'embedding_empty'],
  ])('%s', async (_name, over, expected) => {
    const { deps } = fakeDeps(over as Partial<ReaderToolDeps>)
    const tools = createReaderTools({ scope: scope() }, endpoint, createEvidenceStore(), undefined, deps)
    const call = tools.vector_search_chapter.execute({ bookId: 'b1', chapterKey: 'x', query: 'q' })
    if (typeof expected === 'string') await expect(call).rejects.toThrow(expected)
    else expect(await call).toEqual(expected)
  })

  it('whole-book search needs the full-book scope; no endpoint is refused', async () => {
    const { deps } = fakeDeps()
    const chapterOnly = createReaderTools({ scope: scope() }, endpoint, createEvidenceStore(), undefined, deps)
    await expect(chapterOnly.vector_search_book.execute({ bookId: 'b1', query: 'q' })).rejects.toThrow('scope_full_book_required')
    const noEndpoint = createReaderTools({ scope: scope({ fullBook: true }) }, null, createEvidenceStore(), undefined, deps)
    await expect(noEndpoint.vector_search_book.execute({ bookId: 'b1', query: 'q' })).rejects.toThrow('vector_endpoint_not_configured')
  })

  it('write tools: the scope book only, EPUB only, an EPUB CFI or "missing_cfi"', async () => {
    const { deps, created } = fakeDeps()
    const withSel = createReaderTools({ scope: scope({ selectionCfi: 'epubcfi(/6/4!/2)' }) }, endpoint, createEvidenceStore(), undefined, deps)
    expect(await withSel.add_roam_quiz.execute({ bookId: 'b1', question: 'Q?', referenceAnswer: 'A.' })).toEqual({ ok: true, annotationId: 'ann-1' })
    expect(created[0]).toEqual({
      bookId: 'b1', type: 'note',
      range: { start: { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/4!/2)' } }, end: { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/4!/2)' } } },
      style: { colorSlot: 1, kind: 'highlight', textColorEnabled: false },
      noteText: 'A.', excerpt: 'Q?', chapterKey: 'ch 1.xhtml',
    })
    const noSel = createReaderTools({ scope: scope() }, endpoint, createEvidenceStore(), undefined, deps)
    await expect(noSel.add_roam_quiz.execute({ bookId: 'b1', question: 'Q', referenceAnswer: 'A' })).rejects.toThrow('missing_cfi')
    await expect(noSel.save_as_idea.execute({ bookId: 'b1', cfi: '/6/4', noteText: 'n' })).rejects.toThrow('missing_cfi')
    await expect(noSel.save_as_idea.execute({ bookId: 'p1', cfi: 'epubcfi(/6/4)', noteText: 'n' })).rejects.toThrow('book_out_of_scope')
    const pdf = createReaderTools({ scope: scope({ bookId: 'p1' }) }, endpoint, createEvidenceStore(), undefined, deps)
    await expect(pdf.save_as_idea.execute({ bookId: 'p1', cfi: 'epubcfi(/6/4)', noteText: 'n' })).rejects.toThrow('unsupported_book_format:pdf')
    const big = { bookId: 'b1', cfi: 'epubcfi(/6/4)', noteText: 'n'.repeat(3 << 20) }
    await expect(noSel.save_as_idea.execute(big)).rejects.toThrow('note_text_too_long')
    await expect(noSel.save_as_idea.execute({ ...big, noteText: 'n', cfi: `epubcfi(/6/4!${'/2'.repeat(50_000)})` })).rejects.toThrow('note_locator_too_long')
    expect(created).toHaveLength(1)
  })

  it('PDF chapter pages: a page key without contents entry is that page alone; an entry runs to the next', () => {
    const toc = [
      { label: 'One', target: { payload: { page: 3 } } },
      { id: 'two', label: 'Two', target: { payload: { page: 9 } } },
    ]
    expect(pdfChapterPages(toc, 'page:7', 20)).toEqual({ start: 7, end: 7, title: null })
    expect(pdfChapterPages(toc, 'One', 20)).toEqual({ start: 3, end: 8, title: 'One' })
    expect(pdfChapterPages(toc, 'two', 20)).toEqual({ start: 9, end: 9, title: 'Two' })
    expect(() => pdfChapterPages(toc, 'nope', 20)).toThrow('chapter_not_found')
  })
})

describe('conversation_history', () => {
  const savedTz = process.env.TZ
  beforeAll(() => {
    process.env.TZ = 'Europe/Berlin'
  })
  afterAll(() => {
    process.env.TZ = savedTz
  })

  it('day windows follow the calendar across a daylight-saving change', () => {
    // 2026-03-30 10:00 local; clocks went forward in the night of 29 March.
    const now = new Date(2026, 2, 30, 10, 0).getTime()
    const y = historyRange({ preset: 'yesterday' }, now)
    expect([new Date(y.startAtMs).toString().slice(0, 24), (y.endAtMs - y.startAtMs + 1) / 3_600_000]).toEqual(['Sun Mar 29 2026 00:00:00', 23])
    const t = historyRange({ preset: 'today' }, now)
    expect(t.startAtMs).toBe(new Date(2026, 2, 30).getTime())
    expect(t.endAtMs).toBe(new Date(2026, 2, 31).getTime() - 1)
    const last = historyRange({ preset: 'last_n_days', days: 2 }, now)
    expect(new Date(last.startAtMs).getHours()).toBe(10)
    expect(new Date(last.startAtMs).getDate()).toBe(28)
    expect(historyRange({ preset: 'custom' }, now).startAtMs).toBe(new Date(2026, 2, 27, 10).getTime())
    expect(historyRange({ preset: 'custom', startAtMs: 5, endAtMs: 9 }, now)).toEqual({ startAtMs: 5, endAtMs: 9 })
  })

  it('reads readable turns of the asked kinds in range, filtered by query, oldest first', async () => {
    const now = new Date(2026, 2, 30, 10, 0).getTime()
    const payload = (kind: string, id: string, createdAt: number, question: string, answer: string) => ({
      v: 1, kind, turn: { id, createdAt, question, assistant: { answerMarkdown: answer } },
    })
    const sessions = {
      s1: { session: { id: 's1', kind: 'reader', title: '', summary: 'sum' }, turns: [
        { id: 't1', createdAt: now - 1000, payload: payload('reader', 't1', now - 1000, 'Whale diary_module', '[PLAN] x\nAnswer') },
        { id: 't0', createdAt: now - 10 * 86_400_000, payload: payload('reader', 't0', 1, 'old', 'old') },
        { id: 't2', createdAt: now - 2000, payload: { v: 1, kind: 'reader', turn: { id: 't2', createdAt: 'x' } } },
      ] },
      s2: { session: { id: 's2', kind: 'thought', title: 'Th', summary: '' }, turns: [
        { id: 't3', createdAt: now - 5000, payload: payload('thought', 't3', now - 5000, 'whales?', 'yes') },
      ] },
    } as Record<string, { session: Record<string, unknown>; turns: { id: string; createdAt: number; payload: unknown }[] }>
    const deps = {
      now: () => now,
      listSessions: async ({ kind }: { kind: string }) => Object.values(sessions).filter((s) => s.session.kind === kind).map((s) => ({ ...s.session, title: s.session.title || 'Listed' })) as never,
      getSession: async (id: string) => sessions[id] as never,
    }
    const out = await conversationHistory(deps, { query: ' WHALE ', includeSessionSummary: true })
    expect(out.kinds).toEqual(['thought', 'reader'])
    expect(out.turns.map((t) => [t.turnId, t.sessionTitle, t.module, t.assistant, t.sessionSummary])).toEqual([
      ['t3', 'Th', null, 'yes', undefined],
      ['t1', 'Listed', 'Diary_Module', 'Answer', 'sum'],
    ])
    expect([out.sessionsScanned, out.turnsScanned, out.hint, out.query]).toEqual([2, 4, 'ok', 'whale'])
    const limited = await conversationHistory(deps, { kinds: 'reader', turnLimit: 1 })
    expect([limited.turnsReturned, limited.truncated, limited.hint]).toEqual([1, true, 'turn_limit_reached'])
    expect((await conversationHistory(deps, { preset: 'today', query: 'none' })).hint).toBe('no_results_in_range')
  })

  it('reads the next sessions while scanning one, with the same turns in the same order; older sessions are never read', async () => {
    const now = Date.now()
    const listed = Array.from({ length: 8 }, (_, i) => ({ id: `s${i}`, kind: 'thought', title: `S${i}`, updatedAt: i === 5 ? 1 : now - i }))
    let inFlight = 0
    let most = 0
    const read: string[] = []
    const deps = {
      now: () => now,
      listSessions: async () => listed as never,
      getSession: async (id: string) => {
        read.push(id)
        inFlight += 1
        most = Math.max(most, inFlight)
        // Later sessions answer sooner: order must come from the list, not from the answers.
        await new Promise((r) => setTimeout(r, 40 - Number(id.slice(1)) * 4))
        inFlight -= 1
        if (id === 's3') throw new Error('not_found')
        const createdAt = now - 1000 - Number(id.slice(1))
        return { session: listed.find((s) => s.id === id), turns: [{ id: `t-${id}`, createdAt, payload: { v: 1, kind: 'thought', turn: { id: `t-${id}`, createdAt, question: `q ${id}`, assistant: { answerMarkdown: 'a' } } } }] } as never
      },
    }
    const out = await conversationHistory(deps, { kinds: 'thought', preset: 'last_n_days', days: 3 })
    expect(out.turns.map((t) => t.turnId)).toEqual(['t-s7', 't-s6', 't-s4', 't-s2', 't-s1', 't-s0'])
    expect(most).toBeGreaterThan(1)
    expect(read).not.toContain('s5')
    expect(out.sessionsScanned).toBe(8)
  })
})
