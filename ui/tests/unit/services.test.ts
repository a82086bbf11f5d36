import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createServiceLayer } from '../../src/services'
import { createLocalStores } from '../../src/services/localStores'
import { installFakeHost, removeFakeHost } from './fakeHost'

type Services = ReturnType<typeof createServiceLayer>

const book = {
  id: '0123456789abcdef0123456789abcdef', title: 'T', author: null, metadata: null, format: 'epub', relPath: 'x',
  coverUrl: '/data/library/books/0123/cover.png', size: 1, createdAt: 1, updatedAt: 42, lastOpenedAt: null,
  progress: 33.6, completedAt: null, deletedAt: null, vectorIndexStatus: 'ready', vectorIndexProgress: 100.4,
  vectorIndexUpdatedAt: null,
}

describe('command table inside the shell', () => {
  let host: ReturnType<typeof installFakeHost>
  let s: Services
  beforeEach(() => {
    host = installFakeHost({
      library_list_books: () => [book],
      library_update_book_metadata: () => book,
      library_import_books: () => ({ jobId: 'j', accepted: [{ book }], duplicates: [{ id: 'a', title: 'b' }], failed: [] }),
      reader_get_book_file_path: () => '/data/library/books/0123/original.epub',
      ai_chat_create_session: () => ({ id: 's1', kind: 'thought' }),
      ai_chat_get_session: () => ({ session: { id: 's1', kind: 'reader', updatedAt: 5 }, turns: [{ id: 't', sessionId: 's1', payload: {} }] }),
    })
    s = createServiceLayer(createLocalStores())
  })
  afterEach(removeFakeHost)

  const range = { start: { v: 1 }, end: { v: 1 } }
  const cases: [string, (s: Services) => Promise<unknown>, string, unknown][] = [
    ['listBooks', (s) => s.library.listBooks(), 'library_list_books', {}],
    ['importBooksFromPaths', (s) => s.library.importBooksFromPaths(['/a.epub', ' ', 7, '/b.pdf']), 'library_import_books', { paths: ['/a.epub', '/b.pdf'] }],
    ['deleteBook', (s) => s.library.deleteBook('b1'), 'library_delete_book', { bookId: 'b1' }],
    ['resetBookProgress', (s) => s.library.resetBookProgress('b1'), 'library_reset_book_progress', { bookId: 'b1' }],
    ['updateBookMetadata', (s) => s.library.updateBookMetadata('b1', { title: '  New ', author: '   ' }), 'library_update_book_metadata', { bookId: 'b1', title: 'New', author: null }],
    ['getBookOpenUrl', (s) => s.reader.getBookOpenUrl('b1'), 'reader_get_book_file_path', { args: { bookId: 'b1' } }],
    ['getReadingPosition', (s) => s.reader.getReadingPosition('b1'), 'reader_get_reading_position', { args: { bookId: 'b1' } }],
    ['setReadingPosition', (s) => s.reader.setReadingPosition({ bookId: 'b1', locator: { v: 1 }, updatedAt: 9 }), 'reader_set_reading_position', { args: { position: { bookId: 'b1', locator: { v: 1 }, updatedAt: 9 } } }],
    ['listAnnotations', (s) => s.reader.listAnnotations('b1'), 'reader_list_annotations', { args: { bookId: 'b1' } }],
    ['listAnnotations deleted', (s) => s.reader.listAnnotations('b1', { includeDeleted: true }), 'reader_list_annotations', { args: { bookId: 'b1', includeDeleted: true } }],
    ['createAnnotation', (s) => s.reader.createAnnotation({ bookId: 'b1', type: 'note', range, style: { kind: 'squiggly', colorSlot: 6, textColorEnabled: false }, noteText: 'n' }), 'reader_create_annotation', { args: { bookId: 'b1', type: 'note', range, style: { kind: 'squiggly', colorSlot: 6, textColorEnabled: false }, noteText: 'n' } }],
    ['updateNoteText', (s) => s.reader.updateNoteText({ annotationId: 'a', noteText: 'x' }), 'reader_update_note_text', { args: { annotationId: 'a', noteText: 'x' } }],
    ['updateAnnotationStyle', (s) => s.reader.updateAnnotationStyle({ annotationId: 'a', style: { kind: 'k', colorSlot: 2 } }), 'reader_update_annotation_style', { args: { annotationId: 'a', style: { kind: 'k', colorSlot: 2 } } }],
    ['softDeleteAnnotation', (s) => s.reader.softDeleteAnnotation({ annotationId: 'a' }), 'reader_soft_delete_annotation', { args: { annotationId: 'a' } }],
    ['getHighlightPalette', (s) => s.reader.getHighlightPalette(), 'reader_get_highlight_palette', {}],
    ['upsertHighlightPaletteSlot', (s) => s.reader.upsertHighlightPaletteSlot({ slot: 2, highlightBgHex8: '#11223366', underlineHex6: '#112233' }), 'reader_upsert_highlight_palette_slot', { args: { slot: 2, highlightBgHex8: '#11223366', underlineHex6: '#112233' } }],
    ['search.getIndexState', (s) => s.search.getIndexState('b1'), 'search_get_index_state', { args: { bookId: 'b1' } }],
    ['replaceBookIndex', (s) => s.search.replaceBookIndex({ bookId: 'b1', format: 'epub', indexVersion: 1, chunks: [{ text: 't' }] }), 'search_replace_book_index', { args: { bookId: 'b1', format: 'epub', indexVersion: 1, chunks: [{ text: 't' }] } }],
    ['stageBegin', (s) => s.search.stageBegin('b1'), 'search_stage_begin', { args: { bookId: 'b1' } }],
    ['stageAppend', (s) => s.search.stageAppend({ bookId: 'b1', uploadId: 'u', chunks: [{ text: 't' }] }), 'search_stage_append', { args: { bookId: 'b1', uploadId: 'u', chunks: [{ text: 't' }] } }],
    ['stageCommit', (s) => s.search.stageCommit({ bookId: 'b1', uploadId: 'u', format: 'epub', indexVersion: 2 }), 'search_stage_commit', { args: { bookId: 'b1', uploadId: 'u', format: 'epub', indexVersion: 2 } }],
    ['queryGlobal', (s) => s.search.queryGlobal({ query: 'q', limit: 30 }), 'search_query_global', { args: { query: 'q', limit: 30 } }],
    ['queryGlobal with vector and model', (s) => s.search.queryGlobal({ query: 'q', limit: 30, vector: [0.5], model: 'm' }), 'search_query_global', { args: { query: 'q', limit: 30, vector: [0.5], embeddingModelId: 'm' } }],
    ['queryGlobal model without vector', (s) => s.search.queryGlobal({ query: 'q', limit: 30, vector: null, model: 'm' }), 'search_query_global', { args: { query: 'q', limit: 30 } }],
    ['queryBook with vector', (s) => s.search.queryBook({ bookId: 'b1', query: 'q', limit: 5, vector: [0.5] }), 'search_query_book', { args: { bookId: 'b1', query: 'q', limit: 5, vector: [0.5] } }],
    ['vector state', (s) => s.vectorSearch.getIndexState('b1'), 'vector_get_index_state', { args: { bookId: 'b1' } }],
    ['vector limit 100', (s) => s.vectorSearch.queryBook({ bookId: 'b1', vector: [1], limit: 100, chapterKey: null }), 'vector_query_book', { args: { bookId: 'b1', vector: [1], limit: 60 } }],
    ['vector no limit', (s) => s.vectorSearch.queryBook({ bookId: 'b1', vector: [1], chapterKey: 'c' }), 'vector_query_book', { args: { bookId: 'b1', vector: [1], chapterKey: 'c' } }],
    ['applyDailyDeltas', (s) => s.readingStats.applyDailyDeltas([{ day: '2025-01-01', addActiveMs: 5, addSessions: 1, bookIds: ['b'] }]), 'stats_apply_daily_deltas', { args: { deltas: [{ day: '2025-01-01', addActiveMs: 5, addSessions: 1, bookIds: ['b'] }] } }],
    ['listYearDaily', (s) => s.readingStats.listYearDaily(2025), 'stats_list_year_daily', { args: { year: 2025 } }],
    ['getRangeSummary', (s) => s.readingStats.getRangeSummary({ startDay: 'a', endDay: 'b', startAtMs: 1, endAtMs: 2 }), 'stats_get_range_summary', { args: { startDay: 'a', endDay: 'b', startAtMs: 1, endAtMs: 2 } }],
    ['milestones', (s) => s.milestones.listYearEvents(2025), 'milestones_list_year_events', { args: { year: 2025 } }],
    ['roam overview', (s) => s.roam.getOverview(), 'roam_get_overview', {}],
    ['roam queue 0', (s) => s.roam.listQueue(0), 'roam_list_queue', { args: { limit: 1 } }],
    ['roam queue 25.7', (s) => s.roam.listQueue(25.7), 'roam_list_queue', { args: { limit: 20 } }],
    ['roam action', (s) => s.roam.applyAction({ annotationId: 'a', action: 'skip' }), 'roam_apply_action', { args: { annotationId: 'a', action: 'skip' } }],
    ['chat list', (s) => s.aiChat.listSessions({ kind: 'thought', limit: 10 }), 'ai_chat_list_sessions', { args: { kind: 'thought', limit: 10 } }],
    ['chat create', (s) => s.aiChat.createSession({ kind: 'thought' }), 'ai_chat_create_session', { args: { kind: 'thought' } }],
    ['chat get', (s) => s.aiChat.getSession('s1'), 'ai_chat_get_session', { args: { sessionId: 's1' } }],
    ['chat touch', (s) => s.aiChat.touchSession('s1'), 'ai_chat_touch_session', { args: { sessionId: 's1' } }],
    ['chat title', (s) => s.aiChat.setSessionTitle('s1', 't'), 'ai_chat_set_session_title', { args: { sessionId: 's1', title: 't' } }],
    ['chat engine', (s) => s.aiChat.setSessionEngine('s1', 'codex'), 'ai_chat_set_session_engine', { args: { sessionId: 's1', engine: 'codex' } }],
    ['chat summary', (s) => s.aiChat.setSessionSummary({ sessionId: 's1', summary: 'x' }), 'ai_chat_set_session_summary', { args: { sessionId: 's1', summary: 'x', lastCompactedTurnId: null } }],
    ['chat turn', (s) => s.aiChat.upsertTurn({ sessionId: 's1', turnId: 't', createdAt: 3, payload: { v: 1 } }), 'ai_chat_upsert_turn', { args: { sessionId: 's1', turnId: 't', createdAt: 3, payload: { v: 1 } } }],
    ['chat delete', (s) => s.aiChat.deleteSession('s1'), 'ai_chat_delete_session', { args: { sessionId: 's1' } }],
    ['chat clear', (s) => s.aiChat.clearSessions('reader'), 'ai_chat_clear_sessions', { args: { kind: 'reader' } }],
  ]

  it.each(cases)('%s sends its command and JSON shape', async (_name, call, cmd, args) => {
    await call(s)
    expect(host.commands()).toEqual([{ cmd, args }])
  })

  it('sends nothing for an empty delta list', async () => {
    await s.readingStats.applyDailyDeltas([])
    expect(host.commands()).toEqual([])
  })

  it('turns book records into view records with a versioned cover URL', async () => {
    const [b] = await s.library.listBooks()
    expect(b).toEqual({
      id: book.id, title: 'T', author: '', format: 'epub', progress: 34,
      coverImg: `zinth-asset://localhost/${encodeURIComponent(book.coverUrl)}?v=42`,
      vectorIndexStatus: 'ready', vectorIndexProgress: 100,
    })
  })

  it('imports from the dialog with the book filter, and skips the command when cancelled', async () => {
    const bridge = (window as any).__ZINTH__
    expect(await s.library.importBooksFromDialog()).toEqual({ imported: [], duplicateCount: 0, failed: [] })
    expect(host.commands()).toEqual([])
    bridge.openDialog.mockResolvedValueOnce('/one.epub')
    const outcome = await s.library.importBooksFromDialog()
    expect(bridge.openDialog).toHaveBeenLastCalledWith({ multiple: true, filters: [{ name: 'Books', extensions: ['epub', 'pdf', 'mobi', 'azw3', 'kfx'] }] })
    expect(host.commands()).toEqual([{ cmd: 'library_import_books', args: { paths: ['/one.epub'] } }])
    expect(outcome.imported).toHaveLength(1)
    expect(outcome.duplicateCount).toBe(1)
    bridge.openDialog.mockRejectedValueOnce(new Error('boom'))
    await expect(s.library.importBooksFromDialog()).rejects.toThrow(/^Open dialog failed\. boom$/)
  })

  it('counts every started file of its own import, those refused for their name too', async () => {
    const h = installFakeHost({
      library_import_books: () => {
        const ev = (job_id: string, stage: string, message: string | null = null) =>
          h.emit('library://import-progress', { job_id, book_id: null, stage, message })
        ev('j', 'start')
        ev('j', 'unsupported', 'notes')
        ev('other', 'hash', 'elsewhere')
        ev('j', 'hash', 'Book')
        ev('j', 'copy', 'Book')
        return { jobId: 'j', accepted: [], duplicates: [], failed: [] }
      },
    })
    const seen: unknown[] = []
    await s.library.importBooksFromPaths(['/notes.txt', '/Book.epub'], (p) => seen.push({ ...p }))
    expect(seen).toEqual([
      { total: 2, started: 0, title: null },
      { total: 2, started: 1, title: 'notes' },
      { total: 2, started: 2, title: 'Book' },
    ])
  })

  it('wraps a failing command in one error that ends with the back end text', async () => {
    installFakeHost({ library_delete_book: () => Promise.reject('book_not_found') })
    await expect(s.library.deleteBook('x')).rejects.toThrow(/invoke failed for "library_delete_book"\. book_not_found$/)
    installFakeHost({ library_delete_book: () => Promise.reject(new Error('')) })
    await expect(s.library.deleteBook('x')).rejects.toThrow(/invoke failed for "library_delete_book"\.$/)
  })
})

describe('outside the shell', () => {
  beforeEach(() => {
    removeFakeHost()
    localStorage.clear()
  })

  it('answers neutral values and throws where the reader needs the back end', async () => {
    const s = createServiceLayer(createLocalStores())
    expect(await s.library.importBooksFromDialog()).toEqual({ imported: [], duplicateCount: 0, failed: [] })
    expect(await s.search.queryGlobal({ query: 'x', limit: 3 })).toEqual([])
    expect(await s.roam.getOverview()).toEqual({ dueCount: 0 })
    await expect(s.reader.getBookOpenUrl('b')).rejects.toThrow(/desktop runtime/)
    await expect(s.search.replaceBookIndex({ bookId: 'b', format: 'epub', indexVersion: 1, chunks: [] })).rejects.toThrow('搜索索引仅支持桌面端运行环境')
    await expect(s.search.stageBegin('b')).rejects.toThrow('搜索索引仅支持桌面端运行环境')
  })

  it('keeps the browser book list and refuses to edit a missing book', async () => {
    const stores = createLocalStores()
    const s = createServiceLayer(stores)
    await stores.library.saveBooks([{ id: 'a', title: 'A', author: '', format: 'epub', progress: 100, completedAt: 'x', lastReadAt: 'y' }])
    await s.library.resetBookProgress('a')
    expect(await s.library.listBooks()).toEqual([{ id: 'a', title: 'A', author: '', format: 'epub', progress: 0 }])
    await expect(s.library.updateBookMetadata('zz', { title: 'x' })).rejects.toThrow('book_not_found')
  })

  it('keeps chat sessions in memory', async () => {
    const s = createServiceLayer(createLocalStores())
    const a = await s.aiChat.createSession({ kind: 'thought', title: 'Alpha' })
    await s.aiChat.createSession({ kind: 'thought', title: 'beta' })
    expect((await s.aiChat.listSessions({ kind: 'thought', query: ' ALP ' })).map((x) => x.id)).toEqual([a.id])
    await s.aiChat.upsertTurn({ sessionId: a.id, turnId: 't', createdAt: 1, payload: 1 })
    await s.aiChat.upsertTurn({ sessionId: a.id, turnId: 't', createdAt: 1, payload: 2 })
    expect((await s.aiChat.getSession(a.id)).turns).toEqual([{ id: 't', sessionId: a.id, createdAt: 1, payload: 2 }])
    await expect(s.aiChat.getSession('nope')).rejects.toThrow('not_found')
  })
})
