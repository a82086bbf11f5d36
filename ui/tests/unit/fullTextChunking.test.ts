import { describe, expect, it } from 'vitest'
import {
  buildLabelMap,
  epubChapterKey,
  epubChapterTitle,
  groupBlocks,
  pdfChapterTitle,
  pdfPageLabels,
  splitPdfPage,
  splitText,
  epubBlockElements,
} from '../../src/services/indexing/fullTextChunking'
import { uploadChunk } from '../../src/indexing/fullTextUpload'

const letters = (n: number, ch = 'a') => ch.repeat(n)
const blocks = (sizes: number[]) => sizes.map((n, i) => ({ text: letters(n, String.fromCharCode(97 + (i % 26))), cfi: `cfi-${i}` }))

describe('EPUB block grouping', () => {
  it.each([
    ['seven 100-char paragraphs', [100, 100, 100, 100, 100, 100, 100], [6, 1]],
    ['a 1,200-char paragraph stays whole', [1200], [1]],
    ['the 900-char limit counts the joining line breaks', [400, 400, 400], [2, 1]],
    ['exactly 900 with the break fits', [449, 450], [2]],
    ['a long block after a short one opens its own chunk', [50, 1000, 50], [1, 1, 1]],
  ])('%s', (_name, sizes, expected) => {
    const chunks = groupBlocks(blocks(sizes))
    expect(chunks.map((c) => c.text.split('\n').length)).toEqual(expected)
    expect(chunks[0].cfi).toBe('cfi-0')
  })

  it('names each chunk by its first block and joins with line breaks', () => {
    const chunks = groupBlocks(blocks([100, 100, 100, 100, 100, 100, 100]))
    expect(chunks[1]).toEqual({ cfi: 'cfi-6', text: letters(100, 'g') })
    expect(chunks[0].text.length).toBe(6 * 100 + 5)
    expect(groupBlocks([{ text: '   ', cfi: 'x' }])).toEqual([])
  })
})

describe('PDF page splitting', () => {
  it('cuts a 2,000-char page without marks at 0, 780 and 1,560', () => {
    const text = Array.from({ length: 2000 }, (_, i) => String.fromCharCode(97 + (i % 26))).join('')
    const pieces = splitText(text, 900, 320, 120)
    expect(pieces).toEqual([text.slice(0, 900), text.slice(780, 1680), text.slice(1560)])
  })

  it('ends a piece after a sentence mark only when it lies at least 320 characters in', () => {
    const late = `${letters(500)}. ${letters(800, 'b')}`
    const [first] = splitText(late, 900, 320, 120)
    expect(first).toBe(`${letters(500)}.`)
    const early = `${letters(200)}. ${letters(1000, 'b')}`
    expect(splitText(early, 900, 320, 120)[0].length).toBe(900)
    const cjk = `${'字'.repeat(400)}。${'文'.repeat(700)}`
    expect(splitText(cjk, 900, 320, 120)[0]).toBe(`${'字'.repeat(400)}。`)
  })

  // A piece is cut in UTF-16 code units but never inside a surrogate pair:
  // a lone half cannot be sent, and the back end refused the whole part.
  const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/
  const emoji = '\u{1F40B}' // two code units
  it.each([
    ['a pair across the 900 cut', `${letters(899)}${emoji}${letters(1000, 'b')}`, [0, 779, 1559], [899, 1679, 1901]],
    ['a pair across the overlap start', `${letters(779)}${emoji}${letters(1200, 'b')}`, [0, 779, 1559], [900, 1679, 1981]],
    ['pairs only', emoji.repeat(1000), [0, 780, 1560], [900, 1680, 2000]],
  ])('%s: no piece holds half a character', (_name, text, starts, ends) => {
    const pieces = splitText(text, 900, 320, 120)
    expect(pieces).toEqual(starts.map((s, k) => text.slice(s, ends[k])))
    for (const piece of pieces) expect(piece).not.toMatch(lone)
  })

  it('sends a lone half from the book as U+FFFD, keeping every position', () => {
    const text = `broken \uD83D here and \uDC0B there, ${emoji} kept`
    const sent = uploadChunk({ chapterKey: 'page:3', chapterTitle: 'Bad \uDC00 title', cfi: null, page: 3, text })
    expect(sent).toEqual({ chapterKey: 'page:3', chapterTitle: 'Bad \uFFFD title', cfi: null, page: 3, text: `broken \uFFFD here and \uFFFD there, ${emoji} kept` })
    expect(sent.text.length).toBe(text.length)
    expect(() => new TextEncoder().encode(sent.text)).not.toThrow()
    expect(new TextDecoder('utf-8', { fatal: true }).decode(new TextEncoder().encode(sent.text))).toBe(sent.text)
  })

  it('skips short pages and collapses white space first', () => {
    expect(splitPdfPage('eleven char')).toEqual([])
    expect(splitPdfPage('  twelve\n\n chars ')).toEqual(['twelve chars'])
  })
})

describe('chapter keys and titles', () => {
  const labels = buildLabelMap([
    { id: 'ch%201.xhtml', href: 'ch%201.xhtml', label: 'First' },
    { id: 'ch2.xhtml#a', href: 'ch2.xhtml#a', label: 'Two A' },
    { id: 'ch2.xhtml#b', href: 'ch2.xhtml#b', label: 'Two B' },
  ])

  it('keys a section by its href, or by its spine index without one', () => {
    expect(epubChapterKey('Text/ch%201.xhtml', 0)).toBe('Text/ch%201.xhtml')
    expect(epubChapterKey('  ', 3)).toBe('section:3')
    expect(epubChapterKey(null, 3)).toBe('section:3')
  })

  it('titles a section by contents label, first heading, then file name', () => {
    expect(epubChapterTitle(labels, 'ch 1.xhtml', 'ch 1.xhtml', 'Heading')).toBe('First')
    expect(epubChapterTitle(labels, 'ch2.xhtml', 'ch2.xhtml', '')).toBe('Two B')
    expect(epubChapterTitle(labels, null, 'section:3', '  A \n heading ')).toBe('A heading')
    expect(epubChapterTitle(labels, 'Text/notes.XHTML', 'Text/notes.XHTML', '')).toBe('notes')
    expect(epubChapterTitle(labels, null, 'section:3', '')).toBeNull()
  })

  it('titles a PDF page by the last contents entry at or before it', () => {
    const page = (n: number) => ({ v: 1, format: 'pdf', payload: { page: n } })
    const toc = pdfPageLabels([
      { label: 'Two', target: page(5) },
      { label: 'One', target: page(2) },
      { label: '   ', target: page(3) },
      { label: 'No page', target: { payload: {} } },
    ])
    expect([1, 2, 4, 5, 9].map((n) => pdfChapterTitle(toc, n))).toEqual([null, 'One', 'One', 'Two', 'Two'])
  })
})

describe('EPUB block elements', () => {
  it('takes a block nested in another block once, as part of the outer one', () => {
    const doc = new DOMParser().parseFromString(
      `<html><body>
        <h1>Title</h1>
        <blockquote><p>Quoted once only.</p><p>Second quoted line.</p></blockquote>
        <ul><li><p>Listed point</p></li><li>Plain item</li></ul>
        <div><p>Free paragraph.</p></div>
      </body></html>`,
      'text/html',
    )
    expect(epubBlockElements(doc).map((el) => el.localName)).toEqual(['h1', 'blockquote', 'li', 'li', 'p'])
  })
})
