import { describe, expect, it } from 'vitest'
import {
  cleanEmbeddingInput,
  joinEpubBlocks,
  pdfPageChunks,
  rawLabelMap,
  sanitizeText,
  textHash,
} from '../../src/indexing/vectorChunking'
import { uploadChunk } from '../../src/indexing/vectorBuild'

const section = { bookId: 'b', chapterKey: 'c1.xhtml', chapterTitle: 'One' }
const block = (n: number, ch: string, cfi: string | null = `cfi-${ch}`) => ({ text: ch.repeat(n), cfi })

describe('text hash', () => {
  it.each([
    ['', '0'],
    ['a', '61'],
    ['abc', '17862'],
    // Wraps modulo 2^32 and keeps no leading zeros.
    ['The quick brown fox jumps over the lazy dog', (() => {
      let h = 0n
      for (const c of 'The quick brown fox jumps over the lazy dog') h = (h * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n
      return h.toString(16)
    })()],
    // An emoji is hashed as its two UTF-16 code units.
    ['\u{1F600}', ((0xd83d * 31 + 0xde00) >>> 0).toString(16)],
  ])('%j hashes to %s', (text, hash) => {
    expect(textHash(text)).toBe(hash)
  })
})

describe('EPUB chunks with carry-over', () => {
  it('passes the last 60 characters of a chunk closed at 480 to the next one', () => {
    // 240 + 1 + 239 = 480; the next block of 100 would make 581 > 500.
    const chunks = joinEpubBlocks([block(240, 'a'), block(239, 'b'), block(100, 'c')], section)
    expect(chunks.map((c) => c.charCount)).toEqual([480, 60 + 1 + 100])
    expect(chunks[1].text).toBe(`${'b'.repeat(60)} ${'c'.repeat(100)}`)
    expect(chunks[1].cfi).toBe('cfi-c')
    expect(chunks[0]).toMatchObject({ bookId: 'b', chapterKey: 'c1.xhtml', chapterTitle: 'One', cfi: 'cfi-a' })
    expect(chunks[0].textHash).toBe(textHash(chunks[0].text))
  })

  it('lets a chunk under 200 characters absorb the next block beyond 500', () => {
    const chunks = joinEpubBlocks([block(150, 'a'), block(600, 'b'), block(10, 'c')], section)
    expect(chunks.map((c) => c.charCount)).toEqual([751, 60 + 1 + 10])
    expect(chunks[1].text.startsWith('b'.repeat(60))).toBe(true)
  })

  it('joins while within 500 (line breaks counted) and collapses them in the stored text', () => {
    const chunks = joinEpubBlocks([block(249, 'a'), block(250, 'b'), block(300, 'c')], section)
    expect(chunks[0].text).toBe(`${'a'.repeat(249)} ${'b'.repeat(250)}`)
    expect(chunks).toHaveLength(2)
  })

  it('keeps nothing for a chunk without a CFI or with blank text', () => {
    expect(joinEpubBlocks([block(50, 'a', null), block(50, 'b')], section)).toEqual([])
    expect(joinEpubBlocks([], section)).toEqual([])
  })
})

describe('PDF page chunks', () => {
  it('skips a page under 12 characters and cuts a long page into 520-character pieces overlapping by 80', () => {
    const page = { bookId: 'b', page: 3, chapterTitle: 'Part' }
    expect(pdfPageChunks('  eleven  chr ', page)).toEqual([])
    const text = Array.from({ length: 2000 }, (_, i) => String.fromCharCode(97 + (i % 26))).join('')
    const chunks = pdfPageChunks(text, page)
    expect(chunks.map((c) => c.text)).toEqual([0, 440, 880, 1320, 1760].map((s) => text.slice(s, s + 520)))
    expect(chunks[0]).toMatchObject({ chapterKey: 'page:3', page: 3, cfi: null, chapterTitle: 'Part', charCount: 520 })
  })

  it('cuts after a sentence mark lying at least 220 characters into the window', () => {
    const text = `${'x'.repeat(300)}. ${'y'.repeat(400)}`
    expect(pdfPageChunks(text, { bookId: 'b', page: 1, chapterTitle: null })[0].text).toBe(`${'x'.repeat(300)}.`)
  })
})

describe('text cleaning', () => {
  it.each([
    ['unpaired surrogates become spaces, pairs stay', 'a\uD800b \u{1F600} c\uDC00', 'a b \u{1F600} c'],
    ['control characters become spaces, runs collapse', '\u0000a\u0007\tb\u007F\n c ', 'a b c'],
    ['inputs stop at 300 code units', 'x'.repeat(350), 'x'.repeat(300)],
    ['a pair cut in half at 300 loses its dangling half', `${'x'.repeat(299)}\u{1F600}`, 'x'.repeat(299)],
  ])('embedding input: %s', (_name, input, expected) => {
    expect(cleanEmbeddingInput(input)).toBe(expected)
  })

  it('sanitises chunk texts and labels but keeps emoji', () => {
    expect(sanitizeText(' a\uDBFF \n b \u{1F600} ')).toBe('a b \u{1F600}')
    const labels = rawLabelMap([
      { href: 'c1.xhtml#intro', label: 'Intro' },
      { href: 'c1.xhtml', id: 'toc-1', label: ' First ' },
      { href: 'c1.xhtml', label: 'Last wins' },
    ])
    expect(labels.get('c1.xhtml')).toBe('Last wins')
    expect(labels.get('c1.xhtml#intro')).toBe('Intro')
    expect(labels.get('toc-1')).toBe('First')
  })

  it('uploads an emoji as two spaces but keeps the hash made with it', () => {
    const text = 'smile \u{1F600} here'
    const up = uploadChunk({
      bookId: 'b',
      chapterKey: 'c\u{1F600}.xhtml',
      chapterTitle: '\u{1F600}',
      cfi: null,
      text,
      charCount: text.length,
      textHash: textHash(text),
      vector: [0.5],
    })
    expect(up).toEqual({
      chapterKey: 'c  .xhtml',
      chapterTitle: null,
      cfi: null,
      page: undefined,
      text: 'smile    here',
      textHash: textHash(text),
      vector: [0.5],
    })
  })
})
