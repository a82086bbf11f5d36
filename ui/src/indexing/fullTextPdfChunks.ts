// PDF extraction for the full-text index: every page's text, cut into
// overlapping pieces, each carrying its page and the title of the contents
// entry it falls under.
import { services } from '../services'
import type { SearchChunkInput } from '../services/types'
import { pdfChapterTitle, pdfPageLabels, splitPdfPage, type TocLike } from '../services/indexing/fullTextChunking'
import { OPEN_TIMEOUT_MS, withTimeout, HIDDEN_PDF_SIZE, withHiddenEngine, yieldToEventLoop, type PdfTextEngine } from '../services/indexing/hiddenReader'
import type { ChunkSink, IndexProgress } from '../services/indexing/fullTextTypes'

/** Hands the chunks of every page with text to `emit`, in page order; none when the engine cannot read pages. Answers how many there were. */
export async function chunkPdfPages(
  engine: PdfTextEngine,
  bookId: string,
  emit: ChunkSink,
  onProgress?: (p: IndexProgress) => void,
): Promise<number> {
  if (typeof engine.extractPageText !== 'function' || typeof engine.getPageCount !== 'function') return 0
  let toc: TocLike[] = []
  try {
    toc = await engine.getToc()
  } catch {
    toc = []
  }
  const labels = pdfPageLabels(toc)
  const count = engine.getPageCount()
  let total = 0
  for (let page = 1; page <= count; page++) {
    onProgress?.({ stage: 'section', bookId, sectionIndex: page - 1, sectionCount: count })
    const text = await engine.extractPageText(page)
    const chapterTitle = pdfChapterTitle(labels, page)
    const chunks: SearchChunkInput[] = splitPdfPage(text).map((piece) => ({ chapterKey: `page:${page}`, chapterTitle, cfi: null, page, text: piece }))
    if (chunks.length > 0) {
      total += chunks.length
      emit(chunks)
    }
    // Pages arrive from the renderer's worker; between them the page stays responsive.
    if (page % 4 === 0) await yieldToEventLoop()
  }
  return total
}

/** Opens the book in a hidden PDF reader and hands its chunks to `emit`; answers how many there were. */
export async function extractPdfChunks(bookId: string, emit: ChunkSink, onProgress?: (p: IndexProgress) => void): Promise<number> {
  return withHiddenEngine(
    HIDDEN_PDF_SIZE,
    async () => (await services.reader.createPdfEngine()) as unknown as PdfTextEngine,
    async (engine) => {
      if (typeof engine.extractPageText !== 'function' || typeof engine.getPageCount !== 'function') return 0
      onProgress?.({ stage: 'open', bookId })
      const filePath = await services.reader.getBookOpenUrl(bookId)
      await withTimeout(engine.open({ bookId, filePath }), OPEN_TIMEOUT_MS, 'indexer_open_timeout')
      return chunkPdfPages(engine, bookId, emit, onProgress)
    },
    0,
  )
}
