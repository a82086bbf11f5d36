import { describe, expect, it } from 'vitest'
import { vectorChunksOfEpub } from '../../src/indexing/vectorEpubChunks'
import { vectorChunksOfPdf } from '../../src/indexing/vectorPdfChunks'

type EpubEngine = Parameters<typeof vectorChunksOfEpub>[0]
type PdfEngine = Parameters<typeof vectorChunksOfPdf>[0]

function sectionDoc(body: string): Document {
  return new DOMParser().parseFromString(`<html><body>${body}</body></html>`, 'text/html')
}

/** An engine over parsed sections; a section given as null fails to load. */
function epubEngine(sections: { href: string | null; body: string | null }[], toc: unknown[]): EpubEngine {
  return {
    view: { book: { sections: sections.map((s) => ({ createDocument: async () => (s.body === null ? Promise.reject(new Error('broken')) : sectionDoc(s.body)) })) } },
    getToc: async () => toc,
    getSectionCount: () => sections.length,
    getSectionHref: (i: number) => sections[i].href,
    // Blocks whose text mentions "nocfi" have no location.
    getCfi: (i: number, range: Range) => (range.toString().includes('nocfi') ? null : `cfi(${i}:${range.toString().slice(0, 8)})`),
    goTo: async () => {},
    waitForDocument: async () => Promise.reject(new Error('not shown')),
    applyPreferences: () => {},
    open: async () => {},
    mount: () => {},
    destroy: () => {},
  } as unknown as EpubEngine
}

describe('EPUB extraction for the vector index', () => {
  it('names chapters by exact contents hrefs only, keeps located blocks of six characters and skips broken sections', async () => {
    const engine = epubEngine(
      [
        { href: 'c1.xhtml', body: '<h1>Heading One</h1><p>short</p><p>First paragraph of one.</p><p>nocfi paragraph here</p>' },
        { href: 'c2.xhtml', body: '<h2>Heading Two</h2><li>A list item \uD800 text</li>' },
        { href: null, body: null },
        { href: '  ', body: '<blockquote>Quoted words here.</blockquote>' },
      ],
      [
        { href: 'c1.xhtml', label: 'Chapter One' },
        { href: 'c2.xhtml#part', label: 'Anchored Two' },
      ],
    )
    const chunks = await vectorChunksOfEpub(engine, 'b1')
    expect(chunks.map((c) => [c.chapterKey, c.chapterTitle, c.text])).toEqual([
      ['c1.xhtml', 'Chapter One', 'Heading One First paragraph of one.'],
      ['c2.xhtml', null, 'Heading Two A list item text'],
      ['section:3', null, 'Quoted words here.'],
    ])
    expect(chunks[0].cfi).toBe('cfi(0:Heading )')
    expect(chunks.every((c) => c.bookId === 'b1' && c.charCount === c.text.length && c.page === undefined)).toBe(true)
  })
})

describe('PDF extraction for the vector index', () => {
  it('takes the page count from the locator when the engine has none and titles pages by the outline', async () => {
    const pages = ['Opening words of the first page.', 'tiny', 'Words on the third page of the book.']
    const engine = {
      getToc: async () => [
        { label: ' Part B ', target: { payload: { page: 3 } } },
        { label: 'Part A', target: { payload: { page: 1 } } },
        { label: '   ', target: { payload: { page: 2 } } },
      ],
      getPageCount: () => 0,
      getCurrentLocator: () => ({ payload: { totalPages: 3 } }),
      extractPageText: async (n: number) => pages[n - 1],
    } as unknown as PdfEngine
    const chunks = await vectorChunksOfPdf(engine, 'b1')
    expect(chunks.map((c) => [c.chapterKey, c.page, c.chapterTitle, c.cfi])).toEqual([
      ['page:1', 1, 'Part A', null],
      ['page:3', 3, 'Part B', null],
    ])
  })
})
