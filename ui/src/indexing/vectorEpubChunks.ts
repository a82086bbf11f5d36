// EPUB chunks for the vector index: every spine section is loaded in a hidden
// reader, its blocks located by CFI and joined into overlapping chunks.
import { services } from '../services'
import { epubBlockElements } from '../services/indexing/fullTextChunking'
import {
  HIDDEN_EPUB_SIZE,
  OPEN_TIMEOUT_MS,
  sectionDocument,
  withHiddenEngine,
  withTimeout,
  yieldToEventLoop,
  type EpubTextEngine,
} from '../services/indexing/hiddenReader'
import { hiddenEpubPreferences } from './hiddenEpubPreferences'
import {
  VECTOR_BLOCK_MIN_CHARS,
  joinEpubBlocks,
  rawLabelMap,
  sanitizeText,
  type VectorBlock,
  type VectorChunk,
  type VectorTocEntry,
} from './vectorChunking'

/** Longest stretch of block work before the page gets a turn. */
const SLICE_MS = 30

async function sectionBlocks(engine: EpubTextEngine, index: number, doc: Document): Promise<VectorBlock[]> {
  const blocks: VectorBlock[] = []
  let sliceStart = performance.now()
  const locate = engine.contentsCfi?.(index) ?? null
  for (const el of epubBlockElements(doc)) {
    const text = sanitizeText(el.textContent ?? '')
    if (text.length < VECTOR_BLOCK_MIN_CHARS) continue
    const range = doc.createRange()
    range.selectNodeContents(el)
    const cfi = locate?.(el) ?? engine.getCfi(index, range)
    if (cfi) blocks.push({ text, cfi })
    if (performance.now() - sliceStart > SLICE_MS) {
      await yieldToEventLoop()
      sliceStart = performance.now()
    }
  }
  return blocks
}

/**
 * The chunks of every section of the open book, in spine order; a failing
 * section is skipped. `onChunks` receives each section's chunks once cut.
 */
export async function vectorChunksOfEpub(
  engine: EpubTextEngine,
  bookId: string,
  onChunks?: (chunks: VectorChunk[]) => void,
): Promise<VectorChunk[]> {
  let toc: VectorTocEntry[] = []
  try {
    toc = (await engine.getToc()) as VectorTocEntry[]
  } catch {
    toc = []
  }
  const labels = rawLabelMap(toc)
  const chunks: VectorChunk[] = []
  const count = engine.getSectionCount()
  for (let index = 0; index < count; index++) {
    try {
      const doc = await sectionDocument(engine, index)
      if (!doc) continue
      const href = engine.getSectionHref(index)
      const chapterKey = typeof href === 'string' && href.trim() ? sanitizeText(href) : `section:${index}`
      const label = typeof href === 'string' ? labels.get(href) : undefined
      const chapterTitle = label ? label : null
      const cut = joinEpubBlocks(await sectionBlocks(engine, index, doc), { bookId, chapterKey, chapterTitle })
      chunks.push(...cut)
      onChunks?.(cut)
    } catch (err) {
      console.warn(`[vectorIndexer] section ${index} of ${bookId} skipped:`, err)
    }
    await yieldToEventLoop()
  }
  return chunks
}

export async function extractVectorEpubChunks(bookId: string, onChunks?: (chunks: VectorChunk[]) => void): Promise<VectorChunk[]> {
  return withHiddenEngine(
    HIDDEN_EPUB_SIZE,
    async () => (await services.reader.createEpubEngine()) as unknown as EpubTextEngine,
    async (engine) => {
      await engine.applyPreferences(hiddenEpubPreferences())
      const filePath = await services.reader.getBookOpenUrl(bookId)
      await withTimeout(engine.open({ bookId, filePath }), OPEN_TIMEOUT_MS, 'indexer_open_timeout')
      return vectorChunksOfEpub(engine, bookId, onChunks)
    },
    [] as VectorChunk[],
    'vector',
  )
}
