import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ensureBookSearchIndex } from '../../src/indexing/fullTextBuild'
import { reactive } from 'vue'
import { enqueueBooks, resetSearchIndexQueueForTests, scheduleLibraryIndex, searchIndexStatus } from '../../src/indexing/fullTextQueue'
import { installFakeHost, removeFakeHost } from './fakeHost'

const extracted = vi.hoisted(() => ({ epub: [] as string[], pdf: [] as string[], appendsWhileReading: -1, sentBeforeLastSection: -1 }))

// The hidden-reader extractions are replaced: these tests cover when a book is
// (re)built and what is sent, not the engines.
vi.mock('../../src/indexing/fullTextEpubChunks', () => ({
  extractEpubChunks: vi.fn(async (bookId: string, _prefs: unknown, emit: (c: unknown[]) => void) => {
    extracted.epub.push(bookId)
    if (bookId === 'long' || bookId === 'broken') {
      // Two sections of a full part each; the reading goes on a while after the first.
      const section = (n: number) => [{ chapterKey: `c${n}.xhtml`, chapterTitle: null, cfi: `epubcfi(/6/${2 * n})`, text: 'w'.repeat(140 * 1024) }]
      emit(section(1))
      for (let i = 0; i < 50 && extracted.appendsWhileReading === 0; i++) await new Promise((r) => setTimeout(r, 1))
      extracted.sentBeforeLastSection = extracted.appendsWhileReading
      if (bookId === 'broken') throw new Error('the engine went away')
      emit(section(2))
      return 2
    }
    await new Promise((r) => setTimeout(r, 5))
    emit([{ chapterKey: 'c1.xhtml', chapterTitle: 'One', cfi: 'epubcfi(/6/2!/4/2)', text: `text of ${bookId}` }])
    return 1
  }),
}))
vi.mock('../../src/indexing/fullTextPdfChunks', () => ({
  extractPdfChunks: vi.fn(async (bookId: string, emit: (c: unknown[]) => void) => {
    extracted.pdf.push(bookId)
    if (bookId === 'empty') return 0
    emit([{ chapterKey: 'page:1', chapterTitle: null, cfi: null, page: 1, text: 'page one text' }])
    return 1
  }),
}))

const state = (over: Record<string, unknown> = {}) => ({
  bookId: 'b1',
  format: 'epub',
  indexedAt: 1,
  indexVersion: 2,
  chunks: 12,
  updatedAt: 1,
  ...over,
})

describe('full-text index builds', () => {
  let stored: Record<string, unknown>
  let host: ReturnType<typeof installFakeHost>
  beforeEach(() => {
    extracted.epub.length = 0
    extracted.pdf.length = 0
    extracted.appendsWhileReading = 0
    stored = {}
    const uploads = new Map<string, unknown[]>()
    host = installFakeHost({
      search_get_index_state: (a) => stored[(a.args as { bookId: string }).bookId] ?? null,
      search_stage_begin: (a) => {
        const id = `u${uploads.size + 1}-${(a.args as { bookId: string }).bookId}`
        uploads.set(id, [])
        return id
      },
      search_stage_append: (a) => {
        const args = a.args as { uploadId: string; chunks: unknown[] }
        extracted.appendsWhileReading += 1
        uploads.get(args.uploadId)!.push(...args.chunks)
        return null
      },
      search_stage_commit: (a) => {
        const args = a.args as { bookId: string; uploadId: string; format: string; indexVersion: number }
        return state({ bookId: args.bookId, format: args.format, chunks: uploads.get(args.uploadId)!.length })
      },
    })
  })
  afterEach(() => {
    removeFakeHost()
    resetSearchIndexQueueForTests()
  })

  const replaced = () => host.calls.filter((c) => c.cmd === 'search_stage_commit')

  it.each([
    ['a current index is kept', state(), {}, false],
    ['force rebuilds a current index', state(), { force: true }, true],
    ['index version 0 rebuilds', state({ indexVersion: 0 }), {}, true],
    ['an index of the first version (nested blocks twice) rebuilds', state({ indexVersion: 1 }), {}, true],
    ['an empty index rebuilds', state({ chunks: 0 }), {}, true],
    ['an index of another format rebuilds', state({ format: 'pdf' }), {}, true],
    ['no index builds', null, {}, true],
  ])('%s', async (_name, current, opts, rebuilt) => {
    stored.b1 = current
    const result = await ensureBookSearchIndex({ id: 'b1', format: 'epub' }, opts)
    expect(extracted.epub).toEqual(rebuilt ? ['b1'] : [])
    expect(replaced()).toHaveLength(rebuilt ? 1 : 0)
    expect(result).toMatchObject(rebuilt ? { bookId: 'b1', chunks: 1 } : { chunks: 12 })
  })

  it('sends every chunk of the book in one staged replacement with the index version', async () => {
    const progress: unknown[] = []
    await ensureBookSearchIndex({ id: 'p1', format: 'pdf' }, { onProgress: (p) => progress.push(p) })
    expect(host.commands().filter((c) => c.cmd.startsWith('search_stage_'))).toEqual([
      { cmd: 'search_stage_begin', args: { args: { bookId: 'p1' } } },
      {
        cmd: 'search_stage_append',
        args: { args: { bookId: 'p1', uploadId: 'u1-p1', chunks: [{ chapterKey: 'page:1', chapterTitle: null, cfi: null, page: 1, text: 'page one text' }] } },
      },
      { cmd: 'search_stage_commit', args: { args: { bookId: 'p1', uploadId: 'u1-p1', format: 'pdf', indexVersion: 2 } } },
    ])
    expect(progress).toEqual([{ stage: 'upload', bookId: 'p1', chunkCount: 1 }])
  })

  it('answers null without sending when nothing was extracted or the format is not indexed', async () => {
    expect(await ensureBookSearchIndex({ id: 'empty', format: 'pdf' })).toBeNull()
    expect(await ensureBookSearchIndex({ id: 'k1', format: 'mobi' })).toBeNull()
    expect(await ensureBookSearchIndex({ id: '' })).toBeNull()
    expect(replaced()).toHaveLength(0)
    expect(host.calls.some((c) => (c.args.args as { bookId?: string })?.bookId === 'k1')).toBe(false)
  })

  it.each(['search_stage_begin', 'search_stage_append', 'search_stage_commit'])(
    'never throws: a failing %s answers null',
    async (failing) => {
      host.invoke.mockImplementation(async (cmd: string) => {
        if (cmd === failing) throw 'database is locked'
        return cmd === 'search_stage_begin' ? 'u1' : null
      })
      expect(await ensureBookSearchIndex({ id: 'b2' })).toBeNull()
    },
  )

  it('sends full parts while the book is still being read; a reading that fails commits nothing', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(await ensureBookSearchIndex({ id: 'long' })).toMatchObject({ bookId: 'long', chunks: 2 })
    const long = host.calls.filter((c) => (c.args.args as { bookId: string }).bookId === 'long').map((c) => c.cmd)
    expect(long).toEqual(['search_get_index_state', 'search_stage_begin', 'search_stage_append', 'search_stage_append', 'search_stage_commit'])
    // The first part arrived before the reading handed over the second section.
    expect(extracted.sentBeforeLastSection).toBe(1)

    extracted.appendsWhileReading = 0
    expect(await ensureBookSearchIndex({ id: 'broken' })).toBeNull()
    expect(extracted.appendsWhileReading).toBe(1)
    expect(replaced().map((c) => (c.args.args as { bookId: string }).bookId)).toEqual(['long'])
  })

  it('shares one build between concurrent requests for a book', async () => {
    const [a, b] = await Promise.all([ensureBookSearchIndex({ id: 'b3' }), ensureBookSearchIndex({ id: 'b3' })])
    expect(a).toBe(b)
    expect(extracted.epub).toEqual(['b3'])
  })

  it('queues each waiting book once, passes over other formats and counts every book', async () => {
    // The worker takes q0 at once; q1 is still waiting when it is handed over again.
    enqueueBooks([{ id: 'q0', title: 'Zero' }, { id: 'q1', format: 'epub', title: 'One' }, { id: 'q2', format: 'mobi' }])
    enqueueBooks([{ id: 'q1', format: 'epub', title: 'One' }, { id: 'q3', format: 'pdf', title: 'Three' }])
    expect(searchIndexStatus).toMatchObject({ running: true, queued: 3, total: 3, currentTitle: 'Zero' })
    await vi.waitFor(() => expect(searchIndexStatus.running).toBe(false), { timeout: 2000 })
    expect(extracted.epub).toEqual(['q0', 'q1'])
    expect(extracted.pdf).toEqual(['q3'])
    expect(searchIndexStatus).toMatchObject({ queued: 0, done: 4, total: 4, currentTitle: null })
  })

  it('does nothing outside the desktop shell', () => {
    removeFakeHost()
    enqueueBooks([{ id: 'x1' }])
    expect(searchIndexStatus.total).toBe(0)
  })

  it('starts the library index only after the list has arrived', async () => {
    vi.useFakeTimers()
    try {
      // A load was already running when the shell asked, so its own call returned at once.
      const library = reactive({ books: [] as { id: string; format: string }[], ready: false, loading: true })
      const cancel = scheduleLibraryIndex(library)
      await vi.advanceTimersByTimeAsync(5000)
      expect(searchIndexStatus.total).toBe(0)
      library.books = [{ id: 'l1', format: 'mobi' }, { id: 'l2', format: 'mobi' }]
      library.ready = true
      library.loading = false
      await vi.advanceTimersByTimeAsync(1799)
      expect(searchIndexStatus.total).toBe(0)
      await vi.advanceTimersByTimeAsync(1)
      expect(searchIndexStatus.total).toBe(2)
      cancel()
    } finally {
      vi.useRealTimers()
    }
  })
})
