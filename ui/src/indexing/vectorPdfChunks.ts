// PDF chunks for the vector index: every page's text cut into overlapping
// pieces that carry the page and the title of the contents entry above it.
import { services } from '../services'
import { HIDDEN_PDF_SIZE, OPEN_TIMEOUT_MS, withHiddenEngine, withTimeout, yieldToEventLoop, type PdfTextEngine } from '../services/indexing/hiddenReader'
import { pdfPageChunks, sanitizeText, type VectorChunk, type VectorTocEntry } from './vectorChunking'

interface PdfVectorEngine extends PdfTextEngine {
  getCurrentLocator?: () => { payload?: { totalPages?: unknown } } | null
}

/** Contents entries with a finite page and a non-blank label, sorted by page. */
export function pdfTitleMarks(toc: VectorTocEntry[]): { page: number; label: string }[] {
  const marks: { page: number; label: string }[] = []
  for (const item of toc) {
    const page = item.target?.payload?.page
    const label = sanitizeText(typeof item.label === 'string' ? item.label : '')
    if (typeof page === 'number' && Number.isFinite(page) && label) marks.push({ page, label })
  }
  return marks.sort((a, b) => a.page - b.page)
}

function titleAt(marks: { page: number; label: string }[], page: number): string | null {
  let title: string | null = null
  for (const m of marks) {
    if (m.page > page) break
    title = m.label
  }
  return title
}

/** The page count: the engine's, else its locator's total, else 0. */
function pageCount(engine: PdfVectorEngine): number {
  const own = engine.getPageCount?.()
  if (typeof own === 'number' && Number.isFinite(own) && own > 0) return own
  const total = engine.getCurrentLocator?.()?.payload?.totalPages
  return typeof total === 'number' && Number.isFinite(total) && total > 0 ? total : 0
}

/** `onChunks` receives each page's chunks as soon as they are cut. */
export async function vectorChunksOfPdf(
  engine: PdfVectorEngine,
  bookId: string,
  onChunks?: (chunks: VectorChunk[]) => void,
): Promise<VectorChunk[]> {
  if (typeof engine.extractPageText !== 'function') return []
  let toc: VectorTocEntry[] = []
  try {
    toc = (await engine.getToc()) as VectorTocEntry[]
  } catch {
    toc = []
  }
  const marks = pdfTitleMarks(toc)
  const count = pageCount(engine)
  const chunks: VectorChunk[] = []
  for (let page = 1; page <= count; page++) {
    const text = await engine.extractPageText(page)
    const pieces = pdfPageChunks(text, { bookId, page, chapterTitle: titleAt(marks, page) })
    chunks.push(...pieces)
    onChunks?.(pieces)
    if (page % 4 === 0) await yieldToEventLoop()
  }
  return chunks
}

export async function extractVectorPdfChunks(bookId: string, onChunks?: (chunks: VectorChunk[]) => void): Promise<VectorChunk[]> {
  return withHiddenEngine(
    HIDDEN_PDF_SIZE,
    async () => (await services.reader.createPdfEngine()) as unknown as PdfVectorEngine,
    async (engine) => {
      if (typeof engine.extractPageText !== 'function') return []
      const filePath = await services.reader.getBookOpenUrl(bookId)
      await withTimeout(engine.open({ bookId, filePath }), OPEN_TIMEOUT_MS, 'indexer_open_timeout')
      return vectorChunksOfPdf(engine, bookId, onChunks)
    },
    [] as VectorChunk[],
    'vector',
  )
}
