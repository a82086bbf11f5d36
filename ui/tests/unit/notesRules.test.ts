import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import {
  FIRST_VISIBLE,
  cardLines,
  citationText,
  filterByKeyword,
  growVisible,
  locationLabel,
  runPooled,
  sortItems,
  type NoteItem,
} from '../../src/library/notesRules'
import { useNotesStore } from '../../src/library/notesStore'
import { buildTocLabels, pdfChapterLabel, tocLabel } from '../../src/library/tocLabels'
import type { AnnotationDto, LibraryBook } from '../../src/services/types'
import { installFakeHost, removeFakeHost } from './fakeHost'

const book = (id: string, title: string, format = 'epub'): LibraryBook => ({ id, title, author: 'Ann Author', format, progress: 0 })
const ann = (over: Partial<AnnotationDto> = {}): AnnotationDto => ({
  id: 'a',
  bookId: 'b',
  type: 'note',
  range: { start: { v: 1, format: 'epub', payload: {} }, end: null },
  style: { kind: 'squiggly', colorSlot: 6 },
  noteText: null,
  excerpt: null,
  chapterKey: null,
  createdAt: 0,
  updatedAt: 0,
  deletedAt: null,
  ...over,
})
const t = (key: string, p: Record<string, unknown> = {}) =>
  ({
    'notesPage.citation.page': ` · Page ${p.page}`,
    'notesPage.citation.chapterFallback': 'Unknown chapter',
    'notesPage.citation.source': `— “${p.book}” ${p.chapter}${p.page}`,
  })[key] ?? key

describe('notes wall rules', () => {
  const alpha = book('b1', 'Alpha')
  const beta = book('b2', 'beta')
  const items: NoteItem[] = [
    { book: beta, annotation: ann({ id: '1', bookId: 'b2', createdAt: 3, chapterKey: 'Text/ch%2001.xhtml#p4', excerpt: 'Sea' }) },
    { book: alpha, annotation: ann({ id: '2', bookId: 'b1', createdAt: 1, noteText: 'River' }) },
    { book: alpha, annotation: ann({ id: '3', bookId: 'b1', createdAt: 2, excerpt: 'Hill' }) },
  ]
  const ids = (list: NoteItem[]) => list.map((i) => i.annotation.id)

  it.each([
    ['bookTitleAsc', ['3', '2', '1']],
    ['bookTitleDesc', ['1', '3', '2']],
    ['createdAsc', ['2', '3', '1']],
    ['createdDesc', ['1', '3', '2']],
    ['unknown', ['3', '2', '1']],
  ])('sorts by %s', (key, want) => {
    expect(ids(sortItems(items, key, 'en-US'))).toEqual(want)
  })

  it.each([
    ['excerpt', 'sea', ['1']],
    ['note text, any case', 'RIVER', ['2']],
    ['chapter key (a file name) only', 'ch%2001', ['1']],
    ['book title', 'alpha', ['2', '3']],
    ['author', 'ann author', ['1', '2', '3']],
    ['blank keyword', '  ', ['1', '2', '3']],
  ])('keyword in %s', (_n, keyword, want) => {
    expect(ids(filterByKeyword(items, keyword))).toEqual(want)
  })

  it('shows 40 cards first, then 76, then all 100', () => {
    let v = FIRST_VISIBLE
    const seen = [v]
    while (v < 100) seen.push((v = growVisible(v, 100)))
    expect(seen).toEqual([40, 76, 100])
  })

  it.each([
    ['note with excerpt and text', ann({ excerpt: ' quote ', noteText: ' idea ' }), { main: 'quote', second: 'idea' }],
    ['note without excerpt', ann({ noteText: 'idea' }), { main: 'idea', second: 'idea' }],
    ['note with neither', ann({ noteText: '  ' }), { main: null, second: null }],
    ['highlight', ann({ type: 'highlight', excerpt: ' text ', noteText: 'x' }), { main: 'text', second: null }],
  ])('card lines: %s', (_n, a, want) => {
    expect(cardLines(a)).toEqual(want)
  })

  it('labels chapters from the contents by key, decoded path and PDF page', () => {
    const labels = buildTocLabels([
      { id: 'n1', label: 'Chapter One', href: 'Text/ch 01.xhtml' },
      { id: 'n2', label: '  ', href: 'Text/blank.xhtml' },
      { id: 'p1', label: 'Intro', target: { payload: { page: 1 } } },
      { id: 'p20', label: 'Part Two', target: { payload: { page: 20 } } },
      { id: 'p10', label: 'Part One', target: { payload: { page: 10 } } },
    ])
    expect(tocLabel(labels, 'Text/ch%2001.xhtml#p4')).toBe('Chapter One')
    expect(tocLabel(labels, 'n1')).toBe('Chapter One')
    expect(tocLabel(labels, 'Text/blank.xhtml')).toBeNull()
    expect(tocLabel(labels, '%E0%A4%A.xhtml')).toBeNull()
    expect(pdfChapterLabel(labels, 'page:12')).toBe('Part One')
    expect(pdfChapterLabel(labels, ' page:20 ')).toBe('Part Two')
    expect(pdfChapterLabel(labels, 'page:0')).toBeNull()
    expect(pdfChapterLabel(labels, 'section:3')).toBeNull()
  })

  it('builds the location and the citation, naming a page once', () => {
    const pdfBook = book('p', 'Paper', 'pdf')
    const onPage = { book: pdfBook, annotation: ann({ type: 'highlight', excerpt: 'Quote', range: { start: { payload: { page: 12 } }, end: null } }) }
    expect(locationLabel(onPage, undefined, t)).toBe('Page 12')
    expect(citationText(onPage, undefined, t)).toBe('Quote\n\n— “Paper”  · Page 12')
    const labelled = { book: alpha, annotation: ann({ noteText: 'Idea', range: { start: { payload: { chapterLabel: 'Ch 3' } }, end: null } }) }
    expect(locationLabel(labelled, undefined, t)).toBe('Ch 3')
    expect(citationText(labelled, undefined, t)).toBe('Idea\n\n— “Alpha” Ch 3')
    const bare = { book: alpha, annotation: ann({ excerpt: 'Only' }) }
    expect(citationText(bare, undefined, t)).toBe('Only\n\n— “Alpha” Unknown chapter')
  })

  it('runs at most three fetches at a time', async () => {
    let running = 0
    let peak = 0
    await runPooled([1, 2, 3, 4, 5, 6, 7], 3, async () => {
      peak = Math.max(peak, ++running)
      await new Promise((r) => setTimeout(r, 1))
      running--
    })
    expect(peak).toBe(3)
  })
})

describe('notes store deletion', () => {
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(removeFakeHost)

  it('drops the cards already deleted when a later deletion of the batch fails', async () => {
    installFakeHost({
      reader_list_annotations: () => [ann({ id: 'x' }), ann({ id: 'y' }), ann({ id: 'z' }), ann({ id: 'gone', deletedAt: 5 })],
      reader_soft_delete_annotation: (a) => ((a.args as { annotationId: string }).annotationId === 'y' ? Promise.reject('disk full') : { ok: true }),
    })
    const notes = useNotesStore()
    expect((await notes.fetchAnnotations('b')).map((a) => a.id)).toEqual(['x', 'y', 'z'])
    await expect(notes.deleteAnnotations('b', ['x', ' ', 'y', 'z'])).rejects.toThrow(/disk full/)
    expect(notes.getAnnotations('b').map((a) => a.id)).toEqual(['y', 'z'])
  })

  it('shares one fetch between concurrent requests for a book', async () => {
    const host = installFakeHost({ reader_list_annotations: () => [ann({ id: 'x' })] })
    const notes = useNotesStore()
    await Promise.all([notes.fetchAnnotations('b'), notes.fetchAnnotations('b'), notes.fetchAnnotations('b')])
    await notes.fetchAnnotations('b')
    expect(host.commands().filter((c) => c.cmd === 'reader_list_annotations')).toHaveLength(1)
  })
})
