import { afterEach, describe, expect, it } from 'vitest'
import { readChapterContent, readPageRangeContent, type BookContentDeps } from '../../src/services/assistant/tools/bookContent'

const containers = () => document.querySelectorAll('[data-tolvan-agent="1"]').length

// Stand-in engines: a 10-page PDF with a contents entry on pages 2 and 5, and a 3-section EPUB.
function pdfEngine(log: string[], failOn?: number) {
  return {
    mount: () => log.push('pdf:mount'),
    open: async () => undefined,
    destroy: () => void log.push('pdf:destroy'),
    getPageCount: () => 10,
    getToc: async () => [
      { id: 'c1', label: 'One', target: { payload: { page: 2 } } },
      { id: 'c2', label: 'Two', target: { payload: { page: 5 } } },
    ],
    extractPageText: async (p: number) => {
      if (p === failOn) throw new Error('page_read_failed')
      return `  page   ${p} `
    },
  }
}

function epubEngine(log: string[]) {
  const docs = ['<h2>First  heading</h2>\n<p>alpha</p>', '<p>beta</p>', '<p>gamma</p>'].map((html) => {
    const d = document.implementation.createHTMLDocument('')
    d.body.innerHTML = html
    return d
  })
  return {
    mount: () => log.push('epub:mount'),
    open: async () => undefined,
    destroy: () => void log.push('epub:destroy'),
    getToc: async () => [{ id: 'n2', label: 'Second', href: 'text/ch%202.xhtml#top' }],
    goTo: () => undefined,
    applyPreferences: () => undefined,
    getSectionCount: () => 3,
    getSectionHref: (i: number) => ['text/ch1.xhtml', 'text/ch 2.xhtml', ''][i],
    getCfi: () => null,
    waitForDocument: async (i: number) => docs[i],
  }
}

function deps(formats: Record<string, string>, log: string[], failOn?: number): BookContentDeps {
  return {
    listBooks: async () => Object.entries(formats).map(([id, format]) => ({ id, format })),
    getBookOpenUrl: async (id) => `asset://${id}`,
    createPdfEngine: async () => pdfEngine(log, failOn),
    createEpubEngine: async () => epubEngine(log),
  }
}

afterEach(() => expect(containers()).toBe(0))

describe('book content readers', () => {
  it('a page range given as 5..2 reads pages 2 to 5, clamped to the book', async () => {
    const log: string[] = []
    const out = await readPageRangeContent(deps({ p: 'pdf' }, log), { bookId: 'p', startPage: 5, endPage: 2 })
    expect(out).toMatchObject({ format: 'pdf', startPage: 2, endPage: 5, truncated: false })
    expect((out as { pages: { page: number; text: string }[] }).pages.map((p) => p.text)).toEqual(['page 2', 'page 3', 'page 4', 'page 5'])
    const clamped = await readPageRangeContent(deps({ p: 'pdf' }, log), { bookId: 'p', startPage: 9, endPage: 40, maxItems: 1 })
    expect(clamped).toMatchObject({ startPage: 9, endPage: 10, truncated: true })
    expect(log).toEqual(['pdf:mount', 'pdf:destroy', 'pdf:mount', 'pdf:destroy'])
  })

  it.each([
    ['page:7 without a contents entry is page 7 alone', 'page:7', { pageStart: 7, pageEnd: 7, chapterTitle: null }],
    ['a contents label runs to the page before the next entry', 'One', { pageStart: 2, pageEnd: 4, chapterTitle: 'One' }],
    ['an entry id', 'c2', { pageStart: 5, pageEnd: 5, chapterTitle: 'Two' }],
  ])('PDF chapter: %s', async (_n, chapterKey, expected) => {
    expect(await readChapterContent(deps({ p: 'pdf' }, []), { bookId: 'p', chapterKey })).toMatchObject(expected)
  })

  it('EPUB sections: labels from the contents or the first heading, keys by href or index', async () => {
    const d = deps({ e: 'epub' }, [])
    const range = (await readPageRangeContent(d, { bookId: 'e', startPage: 1, endPage: 9 })) as { sections: Record<string, unknown>[]; endPage: number }
    expect(range.endPage).toBe(3)
    expect(range.sections.map((s) => [s.sectionIndex, s.page, s.chapterKey, s.chapterTitle, s.text])).toEqual([
      [0, 1, 'text/ch1.xhtml', 'First heading', 'First heading alpha'],
      [1, 2, 'text/ch 2.xhtml', 'Second', 'beta'],
      [2, 3, 'section:2', null, 'gamma'],
    ])
    expect(await readChapterContent(d, { bookId: 'e', chapterKey: 'text/ch%202.xhtml#x' })).toMatchObject({ sectionIndex: 1, text: 'beta' })
    expect(await readChapterContent(d, { bookId: 'e', chapterKey: 'section:2' })).toMatchObject({ sectionIndex: 2 })
  })

  it.each([
    ['unknown chapter', { p: 'pdf' }, { bookId: 'p', chapterKey: 'Nope' }, 'chapter_not_found'],
    ['unknown section', { e: 'epub' }, { bookId: 'e', chapterKey: 'section:3' }, 'chapter_not_found'],
    ['a format the readers do not open', { m: 'mobi' }, { bookId: 'm', chapterKey: 'x' }, 'unsupported_book_format:mobi'],
    ['a page that fails to read', { p: 'pdf' }, { bookId: 'p', chapterKey: 'page:3' }, 'page_read_failed'],
  ])('%s fails and leaves no hidden container', async (_n, formats, args, code) => {
    const log: string[] = []
    await expect(readChapterContent(deps(formats, log, 3), args)).rejects.toThrow(code)
    expect(log.filter((l) => l.endsWith(':mount')).length).toBe(log.filter((l) => l.endsWith(':destroy')).length)
  })

  it("the library's format picks the engine, whatever format the model names", async () => {
    const log: string[] = []
    const out = await readChapterContent(deps({ p: 'pdf' }, log), { bookId: 'p', chapterKey: 'page:1', format: 'epub' })
    expect(out).toMatchObject({ format: 'pdf' })
    expect(log).toEqual(['pdf:mount', 'pdf:destroy'])
    // A book the library does not list is read in the named format.
    await readChapterContent(deps({}, log), { bookId: 'x', chapterKey: 'page:1', format: 'pdf' })
    expect(log.at(-1)).toBe('pdf:destroy')
  })
})
