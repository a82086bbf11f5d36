import { describe, expect, it } from 'vitest'
import {
  buildChapterIndex,
  cardTitle,
  chapterLabel,
  citationText,
  copyText,
  filterAnnotations,
  sortAnnotations,
} from '../../src/reader/sidebar/notesList'
import type { ReaderAnnotation } from '../../src/services/reader/types'

const catalogue: Record<string, string> = {
  'reader.chapterPlaceholder': 'Current chapter',
  'reader.notes.untitled': '(Untitled)',
  'reader.titleFallback': 'Untitled book',
  'notesPage.citation.chapterFallback': 'Unknown chapter',
  'notesPage.citation.page': ' · Page {page}',
  'notesPage.citation.source': '— “{book}” {chapter}{page}',
}
const t = (key: string, values: Record<string, unknown> = {}) =>
  (catalogue[key] ?? key).replace(/\{(\w+)\}/g, (_, k) => String(values[k]))

let n = 0
function ann(p: Partial<ReaderAnnotation> & { cfi?: string; page?: number; format?: string }): ReaderAnnotation {
  const payload: Record<string, unknown> = {}
  if (p.cfi !== undefined) payload.cfi = p.cfi
  if (p.page !== undefined) payload.page = p.page
  const loc = { v: 1, format: p.format ?? 'epub', payload }
  n += 1
  return {
    id: p.id ?? `a${n}`,
    bookId: 'b',
    type: p.type ?? 'highlight',
    range: { start: loc, end: loc } as unknown as ReaderAnnotation['range'],
    style: { kind: 'highlight', colorSlot: 1 },
    noteText: p.noteText ?? null,
    excerpt: p.excerpt ?? null,
    chapterKey: p.chapterKey ?? null,
    createdAt: p.createdAt ?? n,
    updatedAt: p.createdAt ?? n,
    deletedAt: null,
  }
}

const toc = [
  { id: 'nav-1', label: 'Opening', href: 'text/ch%201.xhtml' },
  { id: 'nav-2', label: 'Middle', href: 'text/ch2.xhtml#part' },
  { id: 'nav-3', label: 'Middle again', href: 'text/ch2.xhtml#later' },
  { id: 'nav-4', label: 'End', href: 'text/ch3.xhtml' },
]
const chapters = buildChapterIndex(toc)

describe('notes list: chapters', () => {
  it.each([
    ['text/ch%201.xhtml', 'Opening'],
    ['text/ch 1.xhtml#frag', 'Opening'], // cut at "#", found decoded
    ['text/ch2.xhtml#later', 'Middle again'], // an exact href wins over the cut key
    ['text/ch2.xhtml', 'Middle'], // the first entry of a file keeps the cut key
    ['nav-4', 'End'],
    ['text/%E0%A4%A.xhtml', 'text/%E0%A4%A.xhtml'], // undecodable and unknown: the key itself
    [null, 'Current chapter'],
  ])('labels %s as %s', (key, label) => {
    expect(chapterLabel(chapters, key, t)).toBe(label)
  })
})

describe('notes list: filter and sort', () => {
  it('filters on note text, excerpt and chapter label, ignoring case and outer spaces', () => {
    const list = [
      ann({ id: 'n', noteText: 'A Quiet thought' }),
      ann({ id: 'e', excerpt: 'quietly said' }),
      ann({ id: 'c', chapterKey: 'text/ch3.xhtml' }),
      ann({ id: 'x', excerpt: 'nothing here' }),
    ]
    const labelOf = (a: ReaderAnnotation) => chapterLabel(chapters, a.chapterKey, t)
    expect(filterAnnotations(list, '  QUIET ', labelOf).map((a) => a.id)).toEqual(['n', 'e'])
    expect(filterAnnotations(list, 'end', labelOf).map((a) => a.id)).toEqual(['c'])
    expect(filterAnnotations(list, '   ', labelOf)).toHaveLength(4)
  })

  it('orders by location: chapter, then CFI, then creation; unknown chapters and missing CFIs last', () => {
    const list = [
      ann({ id: 'unknown', chapterKey: 'elsewhere.xhtml', cfi: 'epubcfi(/6/2!/4/2/1:0)', createdAt: 1 }),
      ann({ id: 'ch3', chapterKey: 'text/ch3.xhtml', cfi: 'epubcfi(/6/8!/4/2/1:0)', createdAt: 2 }),
      ann({ id: 'ch2-late', chapterKey: 'text/ch2.xhtml#part', cfi: 'epubcfi(/6/6!/4/10/1:3)', createdAt: 3 }),
      ann({ id: 'ch2-nocfi', chapterKey: 'text/ch2.xhtml#part', createdAt: 4 }),
      ann({ id: 'ch2-early', chapterKey: 'text/ch2.xhtml#part', cfi: 'epubcfi(/6/6!/4/2/1:0)', createdAt: 9 }),
      ann({ id: 'ch1', chapterKey: 'text/ch%201.xhtml', cfi: 'epubcfi(/6/4!/4/2/1:0)', createdAt: 6 }),
      ann({ id: 'sec', chapterKey: 'section:2', createdAt: 7 }), // spine index 2 falls between the entries 1 and 3
      ann({ id: 'same-a', chapterKey: 'nokey', createdAt: 8 }),
    ]
    expect(sortAnnotations(list, 'locationAsc', chapters).map((a) => a.id)).toEqual([
      'ch1',
      'ch2-early',
      'ch2-late',
      'ch2-nocfi',
      'sec',
      'ch3',
      'unknown',
      'same-a',
    ])
    expect(sortAnnotations(list, 'locationDesc', chapters).map((a) => a.id)).toEqual([
      'same-a',
      'unknown',
      'ch3',
      'sec',
      'ch2-nocfi',
      'ch2-late',
      'ch2-early',
      'ch1',
    ])
  })

  it('compares CFIs in book order, not as texts, and falls back to text order for non-CFIs', () => {
    const list = [
      ann({ id: 'ten', chapterKey: 'nav-1', cfi: 'epubcfi(/6/4!/4/10/1:0)' }),
      ann({ id: 'two', chapterKey: 'nav-1', cfi: 'epubcfi(/6/4!/4/2/1:0)' }),
      ann({ id: 'zz', chapterKey: 'nav-4', cfi: 'zz' }),
      ann({ id: 'aa', chapterKey: 'nav-4', cfi: 'aa' }),
    ]
    expect(sortAnnotations(list, 'locationAsc', chapters).map((a) => a.id)).toEqual(['two', 'ten', 'aa', 'zz'])
  })

  it('orders PDF annotations by page', () => {
    const pdfToc = buildChapterIndex([{ id: 'Part One', label: 'Part One' }])
    const list = [
      ann({ id: 'p12', format: 'pdf', page: 12, chapterKey: 'page:12', createdAt: 1 }),
      ann({ id: 'p3', format: 'pdf', page: 3, chapterKey: 'page:3', createdAt: 2 }),
      ann({ id: 'p3-old', format: 'pdf', page: 3, chapterKey: 'page:3', createdAt: 0 }),
    ]
    expect(sortAnnotations(list, 'locationAsc', pdfToc).map((a) => a.id)).toEqual(['p3-old', 'p3', 'p12'])
    expect(sortAnnotations(list, 'locationDesc', pdfToc).map((a) => a.id)).toEqual(['p12', 'p3', 'p3-old'])
  })

  it('sorts by creation both ways, unknown keys newest first, and never in place', () => {
    const list = [ann({ id: 'm', createdAt: 5 }), ann({ id: 'o', createdAt: 1 }), ann({ id: 'n', createdAt: 9 })]
    expect(sortAnnotations(list, 'createdAsc', chapters).map((a) => a.id)).toEqual(['o', 'm', 'n'])
    expect(sortAnnotations(list, 'createdDesc', chapters).map((a) => a.id)).toEqual(['n', 'm', 'o'])
    expect(sortAnnotations(list, 'bogus', chapters).map((a) => a.id)).toEqual(['n', 'm', 'o'])
    expect(list.map((a) => a.id)).toEqual(['m', 'o', 'n'])
  })
})

describe('notes list: card texts', () => {
  it('titles a card by excerpt, else note text, else untitled', () => {
    expect(cardTitle(ann({ excerpt: '  quoted ', noteText: 'mine' }), t)).toBe('quoted')
    expect(cardTitle(ann({ type: 'note', excerpt: '  ', noteText: ' my thought ' }), t)).toBe('my thought')
    expect(cardTitle(ann({ type: 'note' }), t)).toBe('(Untitled)')
  })

  it('copies excerpt and note text with one blank line between, or whichever exists', () => {
    expect(copyText(ann({ excerpt: ' a ', noteText: ' b ' }))).toBe('a\n\nb')
    expect(copyText(ann({ noteText: 'b' }))).toBe('b')
    expect(copyText(ann({ excerpt: '  ' }))).toBe('')
  })

  it('cites a PDF highlight on page 12 with book, chapter and page', () => {
    const a = ann({ format: 'pdf', page: 12, excerpt: ' The quoted line. ', chapterKey: 'page:12' })
    expect(citationText(a, { chapterLabel: 'page:12', bookTitle: 'Field Notes', t })).toBe(
      'The quoted line.\n\n— “Field Notes” page:12 · Page 12',
    )
  })

  it('cites a note by its text, with fallbacks for chapter, book and page', () => {
    const a = ann({ type: 'note', noteText: 'why?', excerpt: 'context' })
    expect(citationText(a, { chapterLabel: 'ignored', bookTitle: '  ', t })).toBe(
      'why?\n\n— “Untitled book” Unknown chapter',
    )
    const bare = ann({ type: 'note', excerpt: 'only excerpt', chapterKey: 'nav-1' })
    expect(citationText(bare, { chapterLabel: 'Opening', bookTitle: 'B', t })).toBe('only excerpt\n\n— “B” Opening')
  })
})
