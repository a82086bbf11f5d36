import { describe, expect, it, vi } from 'vitest'
import { createMentionCandidates } from '../../src/assistant/mentions/mentionCandidates'
import {
  addChip,
  annotationEntries,
  annotationEntry,
  bookEntry,
  mentionGroups,
  mentionTrigger,
  pickMention,
  recentBooks,
  type MentionEntry,
} from '../../src/assistant/mentions/mentionRules'

const date = (ms: number) => `d${ms}`

describe('mention trigger', () => {
  // [text before the caret, reader panel, thought page]: the query, or null when closed
  it.each([
    ['@', '', ''],
    ['ask @bo', 'bo', 'bo'],
    ['line\n@x', 'x', 'x'],
    ['mail me at a@b', null, null],
    ['@bo ok', null, null],
    ['@bo\tk', null, null],
    ['@bo\nk', null, null],
    ['@全角　空格', '全角　空格', '全角　空格'],
    ['（@书', null, '书'],
    ['【@', null, ''],
    ['“@x', null, 'x'],
    ['"@x', null, 'x'],
    ["'@x", null, 'x'],
    ['see:@x', null, 'x'],
    ['a,@x', null, 'x'],
    ['end.@x', null, 'x'],
    ['a；@x', null, 'x'],
    ['a)@x', null, null],
    ['a-@x', null, null],
    ['x@ @y', 'y', 'y'],
    ['no at sign', null, null],
    ['＠full width', null, null],
  ])('%j → reader %j, thought %j', (text, reader, thought) => {
    expect(mentionTrigger(text, text.length)?.query ?? null).toBe(reader)
    expect(mentionTrigger(text, text.length, true)?.query ?? null).toBe(thought)
  })

  it('looks only at the text before the caret', () => {
    expect(mentionTrigger('hi @bo and more', 6)).toEqual({ at: 3, query: 'bo' })
    expect(mentionTrigger('hi @bo and more', 2)).toBeNull()
  })
})

describe('picking a mention', () => {
  it.each([
    // text, at, caret → text, caret
    ['see @bo', 4, 7, 'see ', 4],
    ['see @bo more', 4, 7, 'see  more', 4],
    ['see@bo more', 3, 6, 'see more', 3],
    ['（@书）', 1, 3, '（ ）', 2],
    ['@bo', 0, 3, '', 0],
    ['@bo\nnext', 0, 3, '\nnext', 0],
  ])('%j with "@" at %i, caret %i', (text, at, caret, out, outCaret) => {
    expect(pickMention(text, at, caret)).toEqual({ text: out, caret: outCaret })
  })

  const chip = (key: string) => ({ key }) as MentionEntry
  it('adds each key once and keeps the six newest chips', () => {
    let chips: MentionEntry[] = []
    for (const k of ['a', 'b', 'c', 'd', 'e', 'f']) chips = addChip(chips, chip(k))
    expect(addChip(chips, chip('c'))).toBe(chips)
    expect(addChip(chips, chip('g')).map((c) => c.key)).toEqual(['b', 'c', 'd', 'e', 'f', 'g'])
  })
})

describe('candidates', () => {
  const book = { id: 'b1', title: 'River Book', author: 'Ann Lee', lastReadAt: '2026-03-01T10:00:00.000Z' }

  it('builds the context items the request carries', () => {
    expect(bookEntry(book, date)).toMatchObject({
      key: 'book:b1',
      subtitle: `Ann Lee · d${Date.parse(book.lastReadAt)}`,
      search: 'river book ann lee',
      context: { kind: 'book', bookId: 'b1', title: 'River Book', author: 'Ann Lee', lastReadAt: book.lastReadAt },
    })
    expect(bookEntry({ id: 'b2', title: 'Bare' }, date).context).toEqual({ kind: 'book', bookId: 'b2', title: 'Bare', author: '', lastReadAt: null })

    const long = `${'word '.repeat(100)}end`
    const note = annotationEntry({ id: 'n1', type: 'note', noteText: `  ${long}\n`, excerpt: 'ignored', chapterKey: 'c2.xhtml', createdAt: 5, updatedAt: 7 }, book, date)!
    expect(note.key).toBe('thought:n1')
    expect(note.title).toHaveLength(140)
    expect(note.title.endsWith('…')).toBe(true)
    expect(note.subtitle).toBe('River Book · c2.xhtml')
    expect(note.meta).toBe('d7')
    expect(note.context).toEqual({
      kind: 'thought', annotationId: 'n1', bookId: 'b1', bookTitle: 'River Book', chapterTitle: 'c2.xhtml', chapterKey: 'c2.xhtml',
      snippet: `${long.slice(0, 359)}…`, updatedAt: new Date(7).toISOString(),
    })
    const hl = annotationEntry({ id: 'h1', type: 'highlight', excerpt: 'The  ferry\nran.', noteText: null, chapterKey: null, createdAt: 3 }, book, date)!
    expect(hl.context).toEqual({ kind: 'highlight', annotationId: 'h1', bookId: 'b1', bookTitle: 'River Book', snippet: 'The ferry ran.', updatedAt: new Date(3).toISOString() })
    expect(annotationEntry({ id: 'h2', type: 'highlight', excerpt: '  ' }, book, date)).toBeNull()
    expect(annotationEntry({ id: 'h3', type: 'highlight', excerpt: 'gone', deletedAt: 9 }, book, date)).toBeNull()
  })

  it('orders books by last read (else finished), annotations newest first, one per id, at most 200', () => {
    const books = [
      { id: 'never', title: 'N' },
      { id: 'done', title: 'D', completedAt: '2026-01-02T00:00:00Z' },
      { id: 'read', title: 'R', lastReadAt: '2026-02-01T00:00:00Z', completedAt: '2025-01-01T00:00:00Z' },
    ]
    expect(recentBooks(books, 2).map((b) => b.id)).toEqual(['read', 'done'])

    const entry = (id: string, time: number) => annotationEntry({ id, type: 'highlight', excerpt: id, updatedAt: time }, book, date)!
    const list = annotationEntries([[entry('a', 1), entry('b', 3)], [entry('a', 2), entry('c', 2)]])
    expect(list.map((e) => [e.context.kind !== 'book' && e.context.annotationId, e.time])).toEqual([['b', 3], ['a', 2], ['c', 2]])
    const many = Array.from({ length: 250 }, (_, i) => entry(`x${i}`, i))
    const capped = annotationEntries([many])
    expect(capped).toHaveLength(200)
    expect(capped[0].time).toBe(249)
  })

  it('groups books, highlights and notes by the query, with their limits', () => {
    const books = Array.from({ length: 7 }, (_, i) => bookEntry({ id: `b${i}`, title: `Book ${i}`, author: i === 3 ? 'Ferryman' : 'X', lastReadAt: new Date(i * 1000).toISOString() }, date))
    const anns = [
      ...Array.from({ length: 8 }, (_, i) => annotationEntry({ id: `h${i}`, type: 'highlight', excerpt: `river ${i}`, updatedAt: 100 - i }, book, date)!),
      annotationEntry({ id: 'n1', type: 'note', noteText: 'ferry note', updatedAt: 1 }, { id: 'b9', title: 'Other' }, date)!,
    ]
    const all = mentionGroups(books, anns, '')
    expect(all.map((g) => [g.kind, g.entries.length])).toEqual([['book', 5], ['highlight', 6], ['thought', 1]])
    expect(all[0].entries[0].key).toBe('book:b6')
    expect(mentionGroups(books, anns, '  FERRY ').map((g) => g.entries.map((e) => e.key))).toEqual([['book:b3'], ['thought:n1']])
    // An annotation matches by its book's title too.
    expect(mentionGroups(books, anns, 'river book').map((g) => g.kind)).toEqual(['highlight'])
    expect(mentionGroups(books, anns, 'nothing like it')).toEqual([])
  })

  it('loads once for every caller; a failing book list gives none, a failing book adds nothing', async () => {
    const listAnnotations = vi.fn(async (id: string) => {
      if (id === 'bad') throw new Error('boom')
      return [{ id: `h-${id}`, type: 'highlight', excerpt: `text of ${id}`, createdAt: 1, updatedAt: 1 }]
    })
    const listBooks = vi.fn(async () => [
      { id: 'bad', title: 'Bad', lastReadAt: '2026-02-01T00:00:00Z' },
      ...Array.from({ length: 9 }, (_, i) => ({ id: `b${i}`, title: `B${i}`, lastReadAt: `2026-01-0${i + 1}T00:00:00Z` })),
    ])
    const c = createMentionCandidates({ listBooks, listAnnotations, date })
    await Promise.all([c.ensure(), c.ensure(), c.listBooks()])
    expect(listBooks).toHaveBeenCalledTimes(1)
    expect(listAnnotations).toHaveBeenCalledTimes(8)
    expect(listAnnotations.mock.calls.map((a) => a[0])).not.toContain('b0')
    expect(c.books.value).toHaveLength(10)
    expect(c.annotations.value).toHaveLength(7)
    expect(c.loaded.value).toBe(true)

    const failing = createMentionCandidates({ listBooks: () => Promise.reject(new Error('down')), listAnnotations, date })
    await failing.ensure()
    expect(failing.books.value).toEqual([])
    expect(failing.loaded.value).toBe(true)
  })
})
