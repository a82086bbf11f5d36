import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createBookSearch, distinctHits, type BookSearchDeps } from '../../src/reader/search/bookSearch'
import { embedQuery } from '../../src/shared/search/embedQuery'
import { snippetParts } from '../../src/shared/search/snippet'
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

function setup(over: Partial<BookSearchDeps> = {}) {
  const deps = {
    ensureIndex: vi.fn(async () => null),
    embedQuery: vi.fn(async () => null),
    queryBook: vi.fn(async (a: { query: string }) => [hit({ snippet: a.query, cfi: `epubcfi(/6/2!/4/2/1:0)` })]),
    goTo: vi.fn(),
    requestClose: vi.fn(),
    ...over,
  }
  return { deps, s: createBookSearch(deps as BookSearchDeps) }
}

const flush = () => vi.advanceTimersByTimeAsync(0)
const key = (k: string, extra: Partial<KeyboardEventInit> & { keyCode?: number } = {}) => {
  const e = new KeyboardEvent('keydown', { key: k, ...extra })
  if (extra.keyCode !== undefined) Object.defineProperty(e, 'keyCode', { value: extra.keyCode })
  return e
}

describe('in-book search', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('sends one search 180 ms after the last keystroke, and none for a one-character query', async () => {
    const { deps, s } = setup()
    await s.open('b', 'pdf')
    s.setQuery('w')
    await vi.advanceTimersByTimeAsync(500)
    expect(deps.queryBook).not.toHaveBeenCalled()
    expect(s.results.value).toEqual([])

    for (const q of ['wh', 'wha', 'whal', ' whale ']) {
      s.setQuery(q)
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(deps.queryBook).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(80)
    expect(deps.queryBook).toHaveBeenCalledTimes(1)
    expect(deps.queryBook).toHaveBeenCalledWith({ bookId: 'b', query: 'whale', limit: 60, vector: null })
    expect(s.results.value.map((h) => h.snippet)).toEqual(['whale'])
  })

  it('lists a place once: a hit with the same text in the same chapter or page as an earlier one is dropped', async () => {
    const { s } = setup({
      queryBook: vi.fn(async () => [
        hit({ chapterKey: 'c1', cfi: 'epubcfi(/6/2!/4/2)', snippet: 'the <mark>whale</mark> sang' }),
        hit({ chapterKey: 'c1', cfi: 'epubcfi(/6/2!/4/2/2)', snippet: '…the <mark>whale</mark>  sang…' }),
        hit({ chapterKey: 'c2', cfi: 'epubcfi(/6/4!/4/2)', snippet: 'the <mark>whale</mark> sang' }),
        hit({ chapterKey: 'c1', cfi: 'epubcfi(/6/2!/4/8)', snippet: 'a <mark>whale</mark> again' }),
      ]),
    })
    await s.open('b', 'epub')
    s.setQuery('whale')
    await vi.advanceTimersByTimeAsync(180)
    expect(s.results.value.map((h) => h.cfi)).toEqual(['epubcfi(/6/2!/4/2)', 'epubcfi(/6/4!/4/2)', 'epubcfi(/6/2!/4/8)'])
    const pages = [hit({ page: 3, cfi: null, snippet: 'x <mark>y</mark>' }), hit({ page: 3, cfi: null, snippet: 'x <mark>y</mark>…' }), hit({ page: 4, cfi: null, snippet: 'x <mark>y</mark>' })]
    expect(distinctHits(pages).map((h) => h.page)).toEqual([3, 4])
  })

  it('lets only the newest search replace the results, and a shortened query clears them for good', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<SearchHitDto[]>>>()
    const { s } = setup({
      queryBook: vi.fn((a: { query: string }) => {
        const d = deferred<SearchHitDto[]>()
        pending.set(a.query, d)
        return d.promise
      }),
    })
    await s.open('b', 'pdf')
    s.query.value = 'old'
    void s.search()
    await flush()
    s.query.value = 'new'
    void s.search()
    await flush()
    pending.get('new')!.resolve([hit({ snippet: 'new' })])
    await flush()
    expect(s.searching.value).toBe(false)
    pending.get('old')!.resolve([hit({ snippet: 'old' })])
    await flush()
    expect(s.results.value.map((h) => h.snippet)).toEqual(['new'])

    // A slow search overtaken by a query that no longer counts does not come back.
    s.query.value = 'slow'
    void s.search()
    await flush()
    expect(s.searching.value).toBe(true)
    s.query.value = 's'
    await s.search()
    expect(s.results.value).toEqual([])
    expect(s.searching.value).toBe(false)
    pending.get('slow')!.resolve([hit({ snippet: 'slow' })])
    await flush()
    expect(s.results.value).toEqual([])
  })

  it('keeps the previous results when a search fails, and searches without a vector when embedding fails', async () => {
    let fail = false
    const { deps, s } = setup({
      embedQuery: vi.fn(async () => {
        throw new Error('endpoint down')
      }),
      queryBook: vi.fn(async (a: { query: string }) => {
        if (fail) throw new Error('database is locked')
        return [hit({ snippet: a.query })]
      }),
    })
    await s.open('b', 'pdf')
    s.query.value = 'first'
    await s.search()
    expect(deps.queryBook).toHaveBeenLastCalledWith({ bookId: 'b', query: 'first', limit: 60, vector: null })
    fail = true
    s.query.value = 'second'
    await s.search()
    expect(s.results.value.map((h) => h.snippet)).toEqual(['first'])
    expect(s.searching.value).toBe(false)
  })

  it('builds the index of an EPUB before searching; a stale build neither clears the label nor searches', async () => {
    const builds: ReturnType<typeof deferred<unknown>>[] = []
    const { deps, s } = setup({
      ensureIndex: vi.fn(() => {
        const d = deferred<unknown>()
        builds.push(d)
        return d.promise
      }),
    })
    s.query.value = 'whale'
    const first = s.open('b', 'epub')
    expect(s.indexing.value).toBe(true)
    s.close()
    s.query.value = 'whale'
    const second = s.open('b', 'epub')
    builds[0].resolve(null)
    await first
    expect(s.indexing.value).toBe(true)
    expect(deps.queryBook).not.toHaveBeenCalled()
    builds[1].reject(new Error('index failed'))
    await second
    expect(s.indexing.value).toBe(false)
    expect(deps.queryBook).toHaveBeenCalledTimes(1)
  })

  it('jumps with Enter to the first hit unless an input method is composing; Escape asks to close', async () => {
    const { deps, s } = setup()
    await s.open('b', 'epub')
    s.query.value = 'whale'
    await s.search()

    s.composing.value = true
    s.onKeydown(key('Enter'))
    s.composing.value = false
    s.onKeydown(key('Enter', { isComposing: true }))
    s.onKeydown(key('Enter', { keyCode: 229 }))
    expect(deps.goTo).not.toHaveBeenCalled()

    s.onKeydown(key('Enter'))
    expect(deps.goTo).toHaveBeenCalledWith({ v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/2!/4/2/1:0)' } })
    expect(deps.requestClose).toHaveBeenCalledTimes(1)
    s.onKeydown(key('Escape'))
    expect(deps.requestClose).toHaveBeenCalledTimes(2)
  })

  it('goes to a PDF hit by page, and ignores hits without a target', async () => {
    const { deps, s } = setup()
    await s.open('b', 'pdf')
    expect(s.choose(hit({ page: 12, cfi: 'epubcfi(/6/2)' }))).toBe(true)
    expect(deps.goTo).toHaveBeenCalledWith({ v: 1, format: 'pdf', payload: { page: 12 } })
    expect(s.choose(hit({ cfi: 'epubcfi(/6/2)' }))).toBe(false)
    await s.open('b', 'epub')
    expect(s.choose(hit({ page: 3, cfi: '  ' }))).toBe(false)
    expect(deps.goTo).toHaveBeenCalledTimes(1)
  })

  it('empties query, results and flags on close and drops a pending search', async () => {
    const { deps, s } = setup()
    await s.open('b', 'pdf')
    s.query.value = 'whale'
    await s.search()
    s.setQuery('whales')
    s.close()
    await vi.advanceTimersByTimeAsync(500)
    expect(deps.queryBook).toHaveBeenCalledTimes(1)
    expect([s.query.value, s.results.value, s.searching.value, s.indexing.value]).toEqual(['', [], false, false])
  })
})

describe('search snippets', () => {
  it.each([
    ['a <mark>whale</mark> b', [['a ', false], ['whale', true], [' b', false]]],
    ['<b>bold</b> & <mark><img src=x onerror=alert(1)></mark>', [['<b>bold</b> & ', false], ['<img src=x onerror=alert(1)>', true]]],
    ['stray</mark> text <mark>open', [['stray text ', false], ['open', true]]],
    ['&lt;mark&gt; stays', [['&lt;mark&gt; stays', false]]],
    ['', []],
  ])('splits %j', (snippet, parts) => {
    expect(snippetParts(snippet).map((p) => [p.text, p.mark])).toEqual(parts)
  })
})

describe('query embedding', () => {
  it('loads the settings when needed and embeds only with a configured endpoint', async () => {
    const settings = { ready: false, vectorEndpoint: null as null | { baseUrl: string; model: string }, load: vi.fn(async () => {}) }
    const embed = vi.fn(async () => ({ vectors: [[0.5, 0.25]], dim: 2 }))
    expect(await embedQuery(settings, embed, 'q')).toBeNull()
    expect(settings.load).toHaveBeenCalledTimes(1)
    expect(embed).not.toHaveBeenCalled()
    settings.ready = true
    for (const unset of [{ baseUrl: ' ', model: 'm' }, { baseUrl: 'http://127.0.0.1:9/v1', model: '  ' }]) {
      settings.vectorEndpoint = unset
      expect(await embedQuery(settings, embed, 'q')).toBeNull()
    }
    expect(embed).not.toHaveBeenCalled()
    settings.vectorEndpoint = { baseUrl: 'http://127.0.0.1:9/v1', model: 'm' }
    expect(await embedQuery(settings, embed, 'q')).toEqual([0.5, 0.25])
    expect(embed).toHaveBeenCalledWith({ inputs: ['q'], endpoint: settings.vectorEndpoint })
    expect(settings.load).toHaveBeenCalledTimes(1)
  })

  it('gives no vector for a book whose index was built under another model', async () => {
    const settings = { ready: true, vectorEndpoint: { baseUrl: 'http://127.0.0.1:9/v1', model: 'text-embed-1' }, load: vi.fn(async () => {}) }
    const embed = vi.fn(async () => ({ vectors: [[0.5, 0.25]], dim: 2 }))
    expect(await embedQuery(settings, embed, 'q', async () => 'baai/bge-m3')).toBeNull()
    expect(embed).not.toHaveBeenCalled()
    for (const same of ['text-embed-1', null, undefined]) {
      expect(await embedQuery(settings, embed, 'q', async () => same)).toEqual([0.5, 0.25])
    }
  })
})
