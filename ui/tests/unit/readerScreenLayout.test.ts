import { describe, expect, it } from 'vitest'
import { chapterTitle, compactToolbarPlacement, currentTocIndex, hoverTipPlacement, noteEditorPlacement } from '../../src/reader/screenLayout'
import type { ReaderLocator, ReaderTocItem } from '../../src/services/reader/types'

const t = (key: string, params?: Record<string, unknown>) => (params ? `${key}:${JSON.stringify(params)}` : key)
const epubLoc = (payload: Record<string, unknown>) => ({ v: 1, format: 'epub', payload }) as ReaderLocator
const pdfToc = (label: string, page: number, depth = 0): ReaderTocItem => ({
  id: label,
  label,
  depth,
  target: { v: 1, format: 'pdf', payload: { page } },
})

describe('chapter title of the toolbar', () => {
  const base = { queryChapter: undefined, format: 'epub', locator: null, chapterKey: null, page: null, toc: [], t }

  it.each([
    ['the query wins', { queryChapter: '  From search  ' }, 'From search'],
    ['the locator label', { locator: epubLoc({ chapterLabel: 'Two' }), chapterKey: 'c2.xhtml' }, 'Two'],
    ['an entry found by key', { chapterKey: 'c3.xhtml', toc: [{ ...pdfToc('Three', 1), id: 'c3.xhtml' }] }, 'Three'],
    ['a spine key without entry', { chapterKey: 'section:4' }, 'reader.chapterPlaceholder'],
    ['any other key', { chapterKey: 'odd-key' }, 'odd-key'],
    ['nothing known', {}, 'reader.chapterPlaceholder'],
  ])('EPUB: %s', (_n, input, expected) => {
    expect(chapterTitle({ ...base, ...input } as Parameters<typeof chapterTitle>[0])).toBe(expected)
  })

  it('PDF: the deepest entry at the highest page not after the current one', () => {
    const toc = [pdfToc('Intro', 1), pdfToc('Part', 3), pdfToc('Section', 3, 1), pdfToc('page:5', 5), pdfToc('Later', 9)]
    expect(chapterTitle({ ...base, format: 'pdf', page: 6, toc })).toBe('Section')
    expect(chapterTitle({ ...base, format: 'pdf', page: null, toc: [pdfToc('Later', 9)] })).toBe(
      'reader.assistant.citation.page:{"page":1}',
    )
  })
})

describe('floating toolbar placement', () => {
  const size = { width: 800, height: 600 }

  it('centres the compact toolbar above the box, clamped into the container', () => {
    expect(compactToolbarPlacement({ x: 100, y: 200, width: 50, height: 20 }, size)).toEqual({
      left: 125,
      top: 188,
      transform: 'translate(-50%, -100%)',
    })
    expect(compactToolbarPlacement({ x: 790, y: 2, width: 50, height: 20 }, size)).toMatchObject({ left: 784, top: 16 })
    expect(compactToolbarPlacement(null, size)).toEqual({ bottom: 16, centered: true })
  })

  it('puts the note editor below the box when it fits, else above', () => {
    expect(noteEditorPlacement({ x: 100, y: 100, width: 40, height: 20 }, size)).toEqual({ left: 10, top: 132 })
    expect(noteEditorPlacement({ x: 700, y: 500, width: 40, height: 20 }, size)).toEqual({ left: 430, top: 224 })
  })

  it('puts the note editor beside the box when neither above nor below holds it, never over the box', () => {
    const short = { width: 800, height: 400 }
    const cases = [
      { box: { x: 100, y: 150, width: 40, height: 20 }, want: { left: 152, top: 28 } },
      { box: { x: 600, y: 150, width: 150, height: 20 }, want: { left: 228, top: 28 } },
    ]
    for (const { box, want } of cases) {
      const p = noteEditorPlacement(box, short) as { left: number; top: number }
      expect(p).toEqual(want)
      const apart = p.left >= box.x + box.width || p.left + 360 <= box.x || p.top >= box.y + box.height || p.top + 264 <= box.y
      expect(apart).toBe(true)
    }
    // A window too small for any side: the roomier side, shortened.
    expect(noteEditorPlacement({ x: 100, y: 140, width: 300, height: 20 }, { width: 500, height: 300 })).toEqual({ left: 70, top: 172, height: 120 })
  })

  it('puts the hover tip above a low box and below a high one', () => {
    expect(hoverTipPlacement({ x: 300, y: 300, width: 40, height: 20 }, size)).toMatchObject({ left: 190, top: 298 })
    expect(hoverTipPlacement({ x: 300, y: 100, width: 40, height: 20 }, size)).toEqual({ left: 190, top: 122 })
  })
})

describe('current entry of the table of contents', () => {
  const epub = (href: string, depth = 0): ReaderTocItem => ({
    id: href,
    label: href,
    href,
    depth,
    target: { v: 1, format: 'epub', payload: { href } } as ReaderLocator,
  })
  const pdf = (page: number, depth = 0): ReaderTocItem => ({
    id: `p${page}-${depth}`,
    label: `Page ${page}`,
    depth,
    target: { v: 1, format: 'pdf', payload: { page } } as ReaderLocator,
  })
  const bookToc = [epub('text/c1.xhtml'), epub('text/c2.xhtml#start'), epub('text/c2.xhtml#later', 1), epub('text/c3.xhtml')]
  const pdfToc = [pdf(1), pdf(5), pdf(5, 1), pdf(9)]
  it.each([
    ['the first entry of the EPUB section', bookToc, { format: 'epub', chapterKey: 'text/c2.xhtml', page: null }, 1],
    ['an EPUB section outside the contents', bookToc, { format: 'epub', chapterKey: 'text/notes.xhtml', page: null }, -1],
    ['no EPUB position yet', bookToc, { format: 'epub', chapterKey: null, page: null }, -1],
    ['the deepest PDF entry at or before the page', pdfToc, { format: 'pdf', chapterKey: null, page: 7 }, 2],
    ['a PDF page before every entry', [pdf(3)], { format: 'pdf', chapterKey: null, page: 2 }, -1],
  ] as const)('%s', (_, toc, at, expected) => {
    expect(currentTocIndex(toc, at)).toBe(expected)
  })
})
