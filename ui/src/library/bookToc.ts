// Where chapter labels come from: a book's table of contents, read by opening
// the book in a hidden reading engine. This file is the one place that knows
// how the engines are reached; the notes and flashcard pages only call
// `readBookToc` and fall back to the annotation's own chapter key and excerpt
// when it answers nothing.
import { services } from '../services'

export interface TocEntry {
  id: string
  label: string
  href?: string
  /** The entry's target locator; a PDF target carries `payload.page`. */
  target?: { payload?: { page?: unknown } } | null
}

export interface TocBook {
  id: string
  format: string
}

interface HiddenEngine {
  mount?(el: HTMLElement): unknown
  open(url: string): Promise<unknown>
  getToc(): Promise<TocEntry[]> | TocEntry[]
  destroy(): void
}

type EngineFactory = (options?: Record<string, unknown>) => HiddenEngine

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()))

/**
 * The table of contents of a book, read in a hidden container (marked with the
 * given data flag) and torn down two frames later. Answers an empty list when
 * the book cannot be opened or this build has no engine for its format.
 */
export async function readBookToc(book: TocBook, flag: string): Promise<TocEntry[]> {
  if (typeof document === 'undefined') return []
  const reader = services.reader as unknown as { createEpubEngine: EngineFactory; createPdfEngine: EngineFactory }
  let engine: HiddenEngine
  try {
    engine =
      book.format === 'pdf'
        ? reader.createPdfEngine()
        : reader.createEpubEngine({ readingMode: 'scroll', fontSize: 16 })
  } catch {
    return []
  }
  const container = document.createElement('div')
  container.dataset[flag] = '1'
  Object.assign(container.style, {
    position: 'fixed', left: '-9999px', top: '0', width: '900px', height: '700px',
    overflow: 'hidden', opacity: '0', pointerEvents: 'none',
  })
  document.body.appendChild(container)
  try {
    engine.mount?.(container)
    await engine.open(await services.reader.getBookOpenUrl(book.id))
    const toc = await engine.getToc()
    return Array.isArray(toc) ? toc : []
  } finally {
    await nextFrame()
    await nextFrame()
    try {
      engine.destroy()
    } catch {
      /* already gone */
    }
    container.remove()
  }
}
