import { describe, expect, it } from 'vitest'
import { bookPaths, finishedSections, placeholderColour, sortBooks } from '../../src/library/bookRules'
import { importReport, importResultRows } from '../../src/library/importReport'
import type { LibraryBook } from '../../src/services/types'
import { errorCodeText } from '../../src/shared/errorText'
import { installCatalogues } from '../../src/shared/i18n'
import { shouldShow } from '../../src/shared/toast'

const DAY = 86_400_000
const now = Date.UTC(2025, 5, 15, 12)
const book = (id: string, extra: Partial<LibraryBook> = {}): LibraryBook => ({ id, title: id, author: '', format: 'epub', progress: 10, ...extra })
const at = (ms: number) => new Date(ms).toISOString()

describe('library rules', () => {
  it('keeps finished books (completed, or at 100 %) out of the grid and sorts the rest', () => {
    const books = [
      book('b', { title: 'beta', lastReadAt: at(now - 2 * DAY) }),
      book('done', { progress: 100 }),
      book('a', { title: 'Álpha', lastReadAt: at(now - DAY), completedAt: undefined }),
      book('c', { title: 'alpha', lastReadAt: 'not a date' }),
      book('fin', { completedAt: at(now) }),
    ]
    expect(sortBooks(books, 'recent', 'en-US').map((b) => b.id)).toEqual(['a', 'b', 'c'])
    // Base sensitivity: "Álpha" and "alpha" tie and keep the list order.
    expect(sortBooks(books, 'title', 'en-US').map((b) => b.id)).toEqual(['a', 'c', 'b'])
    // Ties keep the list order; a missing or unreadable date counts as never read.
    const ties = [book('x', { progress: 20 }), book('y', { progress: 60, lastReadAt: 'bad' }), book('z', { progress: 20, lastReadAt: at(now) })]
    expect(sortBooks(ties, 'recent', 'en-US').map((b) => b.id)).toEqual(['z', 'x', 'y'])
    expect(sortBooks(ties, 'progress', 'en-US').map((b) => b.id)).toEqual(['y', 'x', 'z'])
  })

  it('groups finished books by how long ago they were finished', () => {
    const books = [
      book('today', { completedAt: at(now - 3_600_000) }),
      book('week', { completedAt: at(now - 7 * DAY) }),
      book('month', { completedAt: at(now - 8 * DAY) }),
      book('old', { completedAt: at(now - 31 * DAY) }),
      book('older', { completedAt: at(Date.UTC(2023, 1, 1)) }),
      book('byRead', { progress: 100, lastReadAt: at(now - 2 * DAY) }),
      book('unknown', { progress: 100 }),
    ]
    const sections = finishedSections(books, now).map((s) => [s.key === 'year' ? s.year : s.key, s.books.map((b) => b.id)])
    expect(sections).toEqual([
      ['today', ['today']],
      ['recentWeek', ['week', 'byRead']],
      ['recentMonth', ['month']],
      [2025, ['old']],
      [2023, ['older']],
      ['unknown', ['unknown']],
    ])
  })

  it('picks the placeholder colour from the id hash', () => {
    // h = 97 for "a" -> 97 mod 8 = 1; "ab" = 97*31+98 = 3105 -> 1.
    expect(placeholderColour('a')).toBe('#B71C1C')
    expect(placeholderColour('')).toBe('#6FA7C9')
    // Long ids wrap at 32 bits rather than growing.
    expect(placeholderColour('f'.repeat(32))).toMatch(/^#[0-9A-F]{6}$/)
  })

  it('keeps only dropped paths with a book extension', () => {
    expect(bookPaths([' /x/A.EPUB ', '/x/b.txt', '', 4, '/x/c.azw3', '/x/d.png', '/x/e.KFX'])).toEqual(['/x/A.EPUB', '/x/c.azw3', '/x/e.KFX'])
    expect(bookPaths(['/x/notes.txt', '/x/photo.jpg'])).toEqual([])
  })

  it('names a damaged file and a KFX book for what they are, with the whole reason of the damaged one', () => {
    const rows = importResultRows({
      imported: [],
      duplicateCount: 0,
      failed: [
        { title: 'cut', reason: 'damaged', message: 'Not a readable EPUB: not a ZIP archive (the central directory is missing)' },
        { title: 'kindle', reason: 'unsupported', message: 'Unsupported format: .kfx' },
        { title: 'notes', reason: 'unsupported', message: 'Unsupported format: .txt' },
      ],
    })
    expect(rows.map((r) => [r.reasonKey, r.message])).toEqual([
      ['library.upload.failure.damaged', 'Not a readable EPUB: not a ZIP archive (the central directory is missing)'],
      ['library.upload.failure.kfx', undefined],
      ['library.upload.failure.unsupported', 'Unsupported format: .txt'],
    ])
  })

  it('reports imports: counts, three failed items and the rest', () => {
    const failed = ['drm', 'io', 'convert', 'weird'].map((reason, i) => ({ title: `t${i}`, reason, message: '' }))
    const lines = importReport({ imported: [book('x')], duplicateCount: 0, failed })
    expect(lines.map((l) => [l.key, l.params])).toEqual([
      ['library.upload.imported', { count: 1 }],
      ['library.upload.failed', { count: 4 }],
      ['library.upload.failedItem', { title: 't0', reason: 'library.upload.failure.drm' }],
      ['library.upload.failedItem', { title: 't1', reason: 'library.upload.failure.io' }],
      ['library.upload.failedItem', { title: 't2', reason: 'library.upload.failure.convert' }],
      ['library.upload.failedMore', { count: 1 }],
    ])
    expect(importReport({ imported: [], duplicateCount: 2, failed: [] }).map((l) => l.key)).toEqual(['library.upload.duplicate'])
    expect(importReport({ imported: [], duplicateCount: 0, failed: [] }).map((l) => l.key)).toEqual(['library.upload.cancelled'])
  })
})

describe('shell helpers', () => {
  it('shows a catalogue text for a known error code and the message itself otherwise', async () => {
    await installCatalogues('en-US')
    expect(errorCodeText('vector_endpoint_not_configured')).toMatch(/^Vector endpoint not configured/)
    expect(errorCodeText(' brand_new_code ')).toBe('brand_new_code')
    expect(errorCodeText('io: disk full')).toBe('io: disk full')
    expect(errorCodeText('  ')).toBe('')
  })

  it('drops a repeated toast within 900 ms only for the same kind and text', () => {
    const seen = new Map<string, number>()
    expect(shouldShow('error', 'x', 0, seen)).toBe(true)
    expect(shouldShow('error', ' x ', 500, seen)).toBe(false)
    expect(shouldShow('success', 'x', 600, seen)).toBe(true)
    expect(shouldShow('error', 'x', 900, seen)).toBe(true)
    expect(shouldShow('info', '', 0, seen)).toBe(true)
    expect(shouldShow('info', '', 1, seen)).toBe(true)
  })
})
