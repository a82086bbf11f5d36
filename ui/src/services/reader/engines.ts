// Picks the reading engine by book format: PDF books get the PDF engine,
// every other format the EPUB engine.
import { createEpubEngine } from './epub/EpubEngine'
import type { ReaderEngine, ReaderFormat } from './types'

type PdfEngineModule = { createPdfEngine?: () => ReaderEngine; PdfEngine?: new () => ReaderEngine }

// The PDF engine is loaded on first use, so EPUB readers never fetch the PDF renderer.
const pdfEngineModule = import.meta.glob<PdfEngineModule>('./pdf/PdfEngine.ts')

export async function createEngine(format: ReaderFormat | string): Promise<ReaderEngine> {
  if (format !== 'pdf') return createEpubEngine()
  const load = pdfEngineModule['./pdf/PdfEngine.ts']
  if (!load) throw new Error('pdf_engine_not_available')
  const mod = await load()
  if (mod.createPdfEngine) return mod.createPdfEngine()
  if (mod.PdfEngine) return new mod.PdfEngine()
  throw new Error('pdf_engine_not_available')
}
