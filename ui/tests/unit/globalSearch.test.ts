import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createGlobalSearch, hitKey, hitRoute, type GlobalSearchDeps } from '../../src/shell/search/globalSearch'
import type { SearchHitDto } from '../../src/services/types'

function hit(p: Partial<SearchHitDto>): SearchHitDto {
  return {
    bookId: 'b',
    bookTitle: 'B',
    bookAuthor: null,
    format: 'epub',
    chapterKey: null,
    chapterTitle: null,
    cfi: null,
    page: null,
    snippet: '',
    rank: 0,
    ...p,
  }
}

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function setup(over: Partial<GlobalSearchDeps> = {}) {
  const deps = {
    embedQuery: vi.fn(async () => null),
    queryGlobal: vi.fn(async (a: { query: string }) => [hit({ snippet: a.query, cfi: 'epubcfi(/6/2!/4/2/1:0)' })]),
    navigate: vi.fn(),
    requestClose: vi.fn(),
    ...over,
  }
  return { deps, s: createGlobalSearch(deps as GlobalSearchDeps) }
}

const key = (k: string) => new KeyboardEvent('keydown', { key: k })

describe('global search', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('searches 220 ms after the last keystroke, and never for fewer than two characters', async () => {
    const { deps, s } = setup()
    for (const q of ['w', '  w ', ' ']) {
      s.setQuery(q)
      await vi.advanceTimersByTimeAsync(500)
    }
    expect(deps.queryGlobal).not.toHaveBeenCalled()

    s.setQuery('wh')
    await vi.advanceTimersByTimeAsync(100)
    s.setQuery(' wha ')
    await vi.advanceTimersByTimeAsync(219)
    expect(deps.queryGlobal).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(deps.queryGlobal).toHaveBeenCalledExactlyOnceWith({ query: 'wha', limit: 40, vector: null })
    expect(s.results.value.map((h) => h.snippet)).toEqual(['wha'])

    // Shortening the query below two characters empties the list without a call.
    s.setQuery('w')
    await vi.advanceTimersByTimeAsync(220)
    expect(s.results.value).toEqual([])
    expect(deps.queryGlobal).toHaveBeenCalledTimes(1)
  })

  it('sends the query vector when there is one, and falls back to full text when embedding fails', async () => {
    const withVector = setup({ embedQuery: vi.fn(async () => [0.5, 0.25]) })
    withVector.s.setQuery('tide')
    await vi.advanceTimersByTimeAsync(220)
    expect(withVector.deps.queryGlobal).toHaveBeenCalledWith({ query: 'tide', limit: 40, vector: [0.5, 0.25] })

    const failing = setup({ embedQuery: vi.fn(async () => Promise.reject(new Error('embedding down'))) })
    failing.s.setQuery('tide')
    await vi.advanceTimersByTimeAsync(220)
    expect(failing.deps.queryGlobal).toHaveBeenCalledWith({ query: 'tide', limit: 40, vector: null })
    expect(failing.s.results.value).toHaveLength(1)
    expect(failing.s.searching.value).toBe(false)
  })

  it('lets only the newest search replace the results, and keeps them when a search fails', async () => {
    const slow = deferred<SearchHitDto[]>()
    const failing = deferred<SearchHitDto[]>()
    const queryGlobal = vi
      .fn()
      .mockImplementationOnce(() => slow.promise)
      .mockImplementationOnce(async () => [hit({ bookId: 'new', snippet: 'newest' })])
      .mockImplementationOnce(() => failing.promise)
    const { s } = setup({ queryGlobal })
    s.setQuery('old')
    await vi.advanceTimersByTimeAsync(220)
    s.setQuery('newer')
    await vi.advanceTimersByTimeAsync(220)
    slow.resolve([hit({ bookId: 'old', snippet: 'stale' })])
    await vi.advanceTimersByTimeAsync(0)
    expect(s.results.value.map((h) => h.bookId)).toEqual(['new'])
    expect(s.searching.value).toBe(false)

    s.setQuery('broken')
    await vi.advanceTimersByTimeAsync(220)
    expect(s.searching.value).toBe(true)
    failing.reject(new Error('query failed'))
    await vi.advanceTimersByTimeAsync(0)
    expect(s.results.value.map((h) => h.bookId)).toEqual(['new'])
    expect(s.searching.value).toBe(false)
  })

  it('closing empties the overlay and retires a search in flight', async () => {
    const slow = deferred<SearchHitDto[]>()
    const { s } = setup({ queryGlobal: vi.fn(() => slow.promise) })
    s.setQuery('tide')
    await vi.advanceTimersByTimeAsync(220)
    s.close()
    slow.resolve([hit({})])
    await vi.advanceTimersByTimeAsync(0)
    expect([s.query.value, s.results.value, s.searching.value]).toEqual(['', [], false])
    expect(s.pendingSearch()).toBe(false)
  })

  it('Enter opens the first hit, Enter with no hits does nothing, Escape closes', async () => {
    const { deps, s } = setup({ queryGlobal: vi.fn(async () => []) })
    s.onKeydown(key('Enter'))
    expect(deps.navigate).not.toHaveBeenCalled()
    expect(deps.requestClose).not.toHaveBeenCalled()

    s.results.value = [hit({ bookId: 'x', bookTitle: 'X', page: 3 }), hit({ bookId: 'y' })]
    s.onKeydown(key('Enter'))
    expect(deps.requestClose).toHaveBeenCalledTimes(1)
    expect(deps.navigate).toHaveBeenCalledExactlyOnceWith({ name: 'reader', params: { bookId: 'x' }, query: { title: 'X', page: '3' } })

    s.composing.value = true
    s.onKeydown(key('Escape'))
    expect(deps.requestClose).toHaveBeenCalledTimes(1)
    s.composing.value = false
    s.onKeydown(key('Escape'))
    expect(deps.requestClose).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['a CFI', { cfi: 'epubcfi(/6/4!/4/2/1:0)', page: null }, { title: 'T', cfi: 'epubcfi(/6/4!/4/2/1:0)' }],
    ['a page and no CFI', { cfi: null, page: 12 }, { title: 'T', page: '12' }],
    ['neither', { cfi: '  ', page: Number.NaN }, { title: 'T' }],
  ])('a hit with %s opens the reader there', (_, where, query) => {
    expect(hitRoute(hit({ bookId: 'bk', bookTitle: 'T', ...where }))).toEqual({ name: 'reader', params: { bookId: 'bk' }, query })
  })

  it('keys hits by book and CFI, else page, else rank', () => {
    expect(hitKey(hit({ bookId: 'a', cfi: 'c', page: 2, rank: 1 }))).toBe('a:cfi:c')
    expect(hitKey(hit({ bookId: 'a', page: 2, rank: 1 }))).toBe('a:page:2')
    expect(hitKey(hit({ bookId: 'a', rank: 1.5 }))).toBe('a:rank:1.5')
    expect(hitKey(hit({ bookId: 'b', page: 2 }))).not.toBe(hitKey(hit({ bookId: 'a', page: 2 })))
  })
})
