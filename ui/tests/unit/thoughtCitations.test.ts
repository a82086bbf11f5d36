import { describe, expect, it } from 'vitest'
import { citationOpenQuery, thoughtCitationLabel, type ThoughtCitation } from '../../src/assistant/thought/citationRules'

const toc = new Map([
  ['Text/ch 1.xhtml', 'Chapter One'],
  ['nav-2', 'Chapter Two'],
])

describe('thought page citations', () => {
  it.each<[string, ThoughtCitation, ReturnType<typeof citationOpenQuery>]>([
    ['a highlight with "page: 3" as chapter title opens page 3', { type: 'highlight', bookId: 'p1', chapterTitle: 'page: 3' }, { bookId: 'p1', query: { page: '3' } }],
    ['a note with a CFI opens the CFI', { type: 'thought', bookId: 'b1', cfi: 'epubcfi(/6/4)' }, { bookId: 'b1', query: { cfi: 'epubcfi(/6/4)' } }],
    ['a book citation with a page opens the page', { type: 'book', bookId: 'p1', page: 7, cfi: 'x' }, { bookId: 'p1', query: { page: '7' } }],
    ['the page member counts for book citations only', { type: 'thought', bookId: 'b1', page: 7 } as ThoughtCitation, null],
    ['no position cannot be opened', { type: 'thought', bookId: 'b1', title: 'ch.xhtml' }, null],
    ['no book cannot be opened', { type: 'book', cfi: 'epubcfi(/6/4)' }, null],
  ])('%s', (_n, c, expected) => {
    expect(citationOpenQuery(c)).toEqual(expected)
  })

  it.each<[string, ThoughtCitation, string | undefined, string]>([
    ['book title and contents label (key without fragment, decoded)', { type: 'book', chapterKey: 'Text/ch%201.xhtml#p4' }, 'Walden', 'Walden · Chapter One'],
    ['chapter title first', { type: 'book', chapterKey: 'Text/ch%201.xhtml', chapterTitle: 'Own' }, 'Walden', 'Walden · Own'],
    ['a deleted book: no book title', { type: 'highlight', title: 'nav-2' }, undefined, 'Chapter Two'],
    ['unknown chapter: the key', { type: 'book', chapterKey: 'other.xhtml' }, 'W', 'W · other.xhtml'],
    ['nothing known: the book text', { type: 'book' }, undefined, 'Book'],
    ['nothing known: the item type', { type: 'thought', itemType: 'idea' }, undefined, 'idea'],
    ['nothing at all', { type: 'thought' }, undefined, 'item'],
  ])('label: %s', (_n, c, title, expected) => {
    expect(thoughtCitationLabel(c, title, toc, 'Book')).toBe(expected)
  })
})
