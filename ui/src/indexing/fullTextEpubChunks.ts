// EPUB extraction for the full-text index: every spine section is loaded in
// the hidden reader, its text blocks located by CFI and grouped into chunks
// that carry the section's chapter key and title.
import { services } from '../services'
import type { SearchChunkInput } from '../services/types'
import {
  EPUB_BLOCK_MIN_CHARS,
  epubBlockElements,
  EPUB_TEXT_NODE_MIN_CHARS,
  buildLabelMap,
  collapseWhitespace,
  epubChapterKey,
  epubChapterTitle,
  groupBlocks,
  type LocatedBlock,
  type TocLike,
} from '../services/indexing/fullTextChunking'
import {
  OPEN_TIMEOUT_MS,
  withTimeout,
  HIDDEN_EPUB_SIZE,
  sectionDocument,
  withHiddenEngine,
  yieldToEventLoop,
  type EpubTextEngine,
} from '../services/indexing/hiddenReader'
import type { ChunkSink, IndexProgress } from '../services/indexing/fullTextTypes'

/** Longest stretch of block work before the page gets a turn. */
const SLICE_MS = 30

const SKIPPED_PARENTS = new Set(['script', 'style', 'noscript'])

/**
 * The text blocks of a section document in document order, each with a range
 * over its contents: the block elements, or, in a document without any, its
 * text nodes. Produced one by one, so that a long section can be cut with
 * pauses between blocks.
 */
export function* textBlocks(doc: Document): Generator<{ text: string; node: Node; range: Range }> {
  let found = false
  for (const el of epubBlockElements(doc)) {
    const text = collapseWhitespace(el.textContent ?? '')
    if (text.length < EPUB_BLOCK_MIN_CHARS) continue
    const range = doc.createRange()
    range.selectNodeContents(el)
    found = true
    yield { text, node: el, range }
  }
  if (found) return
  const root = doc.body ?? doc.documentElement
  if (!root) return
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT)
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement
    if (parent && SKIPPED_PARENTS.has(parent.localName.toLowerCase())) continue
    const text = collapseWhitespace(node.textContent ?? '')
    if (text.length < EPUB_TEXT_NODE_MIN_CHARS) continue
    const range = doc.createRange()
    range.selectNodeContents(node)
    yield { text, node, range }
  }
}

async function sectionChunks(engine: EpubTextEngine, index: number, labels: Map<string, string>): Promise<SearchChunkInput[]> {
  const doc = await sectionDocument(engine, index)
  if (!doc) return []
  const href = engine.getSectionHref(index)
  const chapterKey = epubChapterKey(href, index)
  const heading = doc.querySelector('h1,h2,h3,h4,h5,h6')?.textContent ?? ''
  const chapterTitle = epubChapterTitle(labels, href, chapterKey, heading)
  const located: LocatedBlock[] = []
  let sliceStart = performance.now()
  const locate = engine.contentsCfi?.(index) ?? null
  for (const block of textBlocks(doc)) {
    const cfi = locate?.(block.node) ?? engine.getCfi(index, block.range)
    if (cfi) located.push({ text: block.text, cfi })
    if (performance.now() - sliceStart > SLICE_MS) {
      await yieldToEventLoop()
      sliceStart = performance.now()
    }
  }
  return groupBlocks(located).map((c) => ({ chapterKey, chapterTitle, cfi: c.cfi, text: c.text }))
}

/** Hands the chunks of every section of the open book to `emit`, in spine order; answers how many there were. */
export async function chunkEpubSections(
  engine: EpubTextEngine,
  bookId: string,
  emit: ChunkSink,
  onProgress?: (p: IndexProgress) => void,
): Promise<number> {
  let toc: TocLike[] = []
  try {
    toc = await engine.getToc()
  } catch {
    toc = []
  }
  const labels = buildLabelMap(toc)
  const count = engine.getSectionCount()
  let total = 0
  for (let index = 0; index < count; index++) {
    onProgress?.({ stage: 'section', bookId, sectionIndex: index, sectionCount: count })
    let chunks: SearchChunkInput[] = []
    try {
      chunks = await sectionChunks(engine, index, labels)
    } catch (err) {
      console.warn(`[fullTextIndexer] section ${index} of ${bookId} skipped:`, err)
    }
    if (chunks.length > 0) {
      total += chunks.length
      emit(chunks)
    }
    await yieldToEventLoop()
  }
  return total
}

/** Opens the book in a hidden reader and hands its chunks to `emit`; answers how many there were. */
export async function extractEpubChunks(
  bookId: string,
  preferences: unknown,
  emit: ChunkSink,
  onProgress?: (p: IndexProgress) => void,
): Promise<number> {
  return withHiddenEngine(
    HIDDEN_EPUB_SIZE,
    async () => (await services.reader.createEpubEngine()) as unknown as EpubTextEngine,
    async (engine) => {
      onProgress?.({ stage: 'open', bookId })
      await engine.applyPreferences(preferences)
      const filePath = await services.reader.getBookOpenUrl(bookId)
      await withTimeout(engine.open({ bookId, filePath }), OPEN_TIMEOUT_MS, 'indexer_open_timeout')
      return chunkEpubSections(engine, bookId, emit, onProgress)
    },
    0,
  )
}
