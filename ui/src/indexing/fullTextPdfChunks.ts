// PDF extraction for the full-text index: every page's text, cut into
// overlapping pieces, each carrying its page and the title of the contents
// entry it falls under.
import { services } from '../services'
import type { SearchChunkInput } from '../services/types'
import { pdfChapterTitle, pdfPageLabels, splitPdfPage, type TocLike } from './fullTextChunking'
import { OPEN_TIMEOUT_MS, withTimeout, HIDDEN_PDF_SIZE, withHiddenEngine, yieldToEventLoop, type PdfTextEngine } from './hiddenReader'
import type { IndexProgress } from './fullTextTypes'

/** Chunks of every page with text; no chunk when the engine cannot read pages. */
export async function chunkPdfPages(
  engine: PdfTextEngine,
  bookId: string,
  onProgress?: (p: IndexProgress) => void,
): Promise<SearchChunkInput[]> {
  if (typeof engine.extractPageText !== 'function' || typeof engine.getPageCount !== 'function') return []
  let toc: TocLike[] = []
  try {
    toc = await engine.getToc()
  } catch {
    toc = []
  }
  const labels = pdfPageLabels(toc)
  const count = engine.getPageCount()
  const chunks: SearchChunkInput[] = []
  for (let page = 1; page <= count; page++) {
    onProgress?.({ stage: 'section', bookId, sectionIndex: page - 1, sectionCount: count })
    const text = await engine.extractPageText(page)
    const chapterTitle = pdfChapterTitle(labels, page)
    for (const piece of splitPdfPage(text)) {
      chunks.push({ chapterKey: `page:${page}`, chapterTitle, cfi: null, page, text: piece })
    }
    // Pages arrive from the renderer's worker; between them the page stays responsive.
    if (page % 4 === 0) await yieldToEventLoop()
  }
  return chunks
}

export async function extractPdfChunks(bookId: string, onProgress?: (p: IndexProgress) => void): Promise<SearchChunkInput[]> {
  return withHiddenEngine(
    HIDDEN_PDF_SIZE,
    async () => (await services.reader.createPdfEngine()) as unknown as PdfTextEngine,
    async (engine) => {
      if (typeof engine.extractPageText !== 'function' || typeof engine.getPageCount !== 'function') return []
      onProgress?.({ stage: 'open', bookId })
      const filePath = await services.reader.getBookOpenUrl(bookId)
      await withTimeout(engine.open({ bookId, filePath }), OPEN_TIMEOUT_MS, 'indexer_open_timeout')
      return chunkPdfPages(engine, bookId, onProgress)
    },
    [] as SearchChunkInput[],
  )
}
