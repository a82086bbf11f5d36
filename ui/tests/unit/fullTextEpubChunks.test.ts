import { fromRange, joinIndir } from 'foliate-js/epubcfi.js'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { contentsCfiOf } from '../../src/services/reader/epub/contentsCfi'
import { chunkEpubSections } from '../../src/indexing/fullTextEpubChunks'
import type { EpubTextEngine } from '../../src/services/indexing/hiddenReader'
import type { SearchChunkInput } from '../../src/services/types'
import {
  EPUB_BLOCK_MIN_CHARS,
  EPUB_TEXT_NODE_MIN_CHARS,
  buildLabelMap,
  collapseWhitespace,
  epubBlockElements,
  epubChapterKey,
  epubChapterTitle,
  groupBlocks,
  type TocLike,
} from '../../src/services/indexing/fullTextChunking'

const parse = (body: string) => new DOMParser().parseFromString(`<html><head><title>t</title></head><body>${body}</body></html>`, 'text/html')

// The reading engine's own CFIs; a block that mentions "unlocated" has none.
const sectionCfi = (i: number) => `/6/${(i + 1) * 2}`
const cfiOf = (i: number, range: Range) => (range.toString().includes('unlocated') ? null : joinIndir(sectionCfi(i), fromRange(range)))

function engineOver(bodies: (string | null)[], toc: TocLike[], quick: boolean): EpubTextEngine {
  return {
    view: { book: { sections: bodies.map((b) => ({ createDocument: async () => (b === null ? Promise.reject(new Error('broken')) : parse(b)) })) } },
    open: async () => {},
    getToc: async () => toc,
    goTo: async () => {},
    applyPreferences: () => {},
    getSectionCount: () => bodies.length,
    getSectionHref: (i) => `s${i}.xhtml`,
    getCfi: cfiOf,
    // The quick locations of whole blocks, or none (the engine is asked block by block).
    contentsCfi: (i) => {
      if (!quick) return null
      const locate = contentsCfiOf(sectionCfi(i))
      return (node) => (node.textContent?.includes('unlocated') ? null : locate(node))
    },
    waitForDocument: async () => Promise.reject(new Error('not shown')),
    mount: () => {},
    destroy: () => {},
  }
}

// The extraction as it was written first: every block of a section collected,
// then located, then grouped; kept here as the reference the cut must match.
function referenceChunks(bodies: (string | null)[], toc: TocLike[]) {
  const labels = buildLabelMap(toc)
  const out: { chapterKey: string; chapterTitle: string | null; cfi: string; text: string }[] = []
  bodies.forEach((body, index) => {
    if (body === null) return
    const doc = parse(body)
    const blocks: { text: string; range: Range }[] = []
    for (const el of epubBlockElements(doc)) {
      const text = collapseWhitespace(el.textContent ?? '')
      if (text.length < EPUB_BLOCK_MIN_CHARS) continue
      const range = doc.createRange()
      range.selectNodeContents(el)
      blocks.push({ text, range })
    }
    if (blocks.length === 0) {
      const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT)
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (['script', 'style', 'noscript'].includes(node.parentElement?.localName ?? '')) continue
        const text = collapseWhitespace(node.textContent ?? '')
        if (text.length < EPUB_TEXT_NODE_MIN_CHARS) continue
        const range = doc.createRange()
        range.selectNodeContents(node)
        blocks.push({ text, range })
      }
    }
    const located = blocks.flatMap((b) => {
      const cfi = cfiOf(index, b.range)
      return cfi ? [{ text: b.text, cfi }] : []
    })
    const href = `s${index}.xhtml`
    const key = epubChapterKey(href, index)
    const title = epubChapterTitle(labels, href, key, doc.querySelector('h1,h2,h3,h4,h5,h6')?.textContent ?? '')
    for (const c of groupBlocks(located)) out.push({ chapterKey: key, chapterTitle: title, cfi: c.cfi, text: c.text })
  })
  return out
}

const long = Array.from({ length: 150 }, (_, i) => `<p>Paragraph ${i} of the long chapter, ${'words '.repeat(i % 40)}end.</p>`).join('')
const BODIES: (string | null)[] = [
  '<h1>Opening</h1><p>short</p><p>First   paragraph\n of the book.</p><blockquote><p>Nested quote inside.</p></blockquote><p>An unlocated block here.</p>',
  long,
  null,
  'Bare text of a section without blocks.<span>tiny</span><script>var code = 1</script><div>Another bare text node.</div>',
  '<section><h2>Part two</h2><ul><li>First item of a list</li><li>Second item, <em>emphasised</em> words</li></ul><pre>pre  formatted   text</pre></section>',
  '',
]
const TOC: TocLike[] = [
  { href: 's0.xhtml', label: 'Chapter One' },
  { href: 's4.xhtml#part', label: 'Part Two' },
]

// The chunks as the extraction hands them over, section by section.
async function handedOver(engine: EpubTextEngine) {
  const sections: SearchChunkInput[][] = []
  const count = await chunkEpubSections(engine, 'b1', (chunks) => sections.push(chunks))
  expect(count).toBe(sections.flat().length)
  return sections.flat()
}

describe('EPUB chunks of the full-text index', () => {
  afterEach(() => vi.restoreAllMocks())

  it('are the reference chunks, located block by block or quickly, cut in one go or with a pause after every block', async () => {
    const expected = referenceChunks(BODIES, TOC)
    expect(expected.length).toBeGreaterThan(25)
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(await handedOver(engineOver(BODIES, TOC, false))).toEqual(expected)
    expect(await handedOver(engineOver(BODIES, TOC, true))).toEqual(expected)

    // A clock that runs 50 ms per reading: every block ends its slice.
    let now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 50))
    expect(await handedOver(engineOver(BODIES, TOC, true))).toEqual(expected)
  })
})
