// Where chapter labels come from: a book's table of contents, read by opening
// the book in a hidden reading engine. This file is the one place that knows
// how the engines are reached; the notes and flashcard pages only call
// `readBookToc` and fall back to the annotation's own chapter key and excerpt
// when it answers nothing.
import { services } from '../services'
import { defaultPreferences } from '../services/reader/preferences'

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

/** What the table-of-contents reader needs of a reading engine. */
interface HiddenEngine {
  mount(container: HTMLElement): void
  applyPreferences?(preferences: unknown): void | Promise<void>
  open(source: { bookId: string; filePath: string }): Promise<unknown>
  getToc(): Promise<TocEntry[]> | TocEntry[]
  destroy(): void | Promise<void>
}

type EngineFactory = () => HiddenEngine | Promise<HiddenEngine>

const OPEN_TIMEOUT_MS = 30_000

/** The next animation frame, or 50 ms when frames are paused (hidden window). */
const nextFrame = () =>
  new Promise<void>((resolve) => {
    let done = false
    const finish = () => {
      if (!done) (done = true), resolve()
    }
    requestAnimationFrame(finish)
    setTimeout(finish, 50)
  })

function withTimeout<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const expired = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error('toc_open_timeout')), ms)))
  return Promise.race([work, expired]).finally(() => clearTimeout(timer))
}

/**
 * The table of contents of a book, read in a hidden container (marked with the
 * given data flag) and torn down two frames later. Answers null when the book
 * cannot be opened or this build has no engine for its format (a later call
 * may try again), and an empty list when the page has no document.
 */
export async function readBookToc(book: TocBook, flag: string): Promise<TocEntry[] | null> {
  if (typeof document === 'undefined' || !document.body) return []
  const reader = services.reader as unknown as { createEpubEngine: EngineFactory; createPdfEngine: EngineFactory }
  const container = document.createElement('div')
  container.dataset[flag] = '1'
  Object.assign(container.style, {
    position: 'fixed', left: '-9999px', top: '0', width: '900px', height: '700px',
    overflow: 'hidden', opacity: '0', pointerEvents: 'none',
  })
  container.setAttribute('aria-hidden', 'true')
  document.body.appendChild(container)
  let engine: HiddenEngine | null = null
  try {
    const pdf = book.format === 'pdf'
    engine = await (pdf ? reader.createPdfEngine() : reader.createEpubEngine())
    engine.mount(container)
    if (!pdf && engine.applyPreferences) {
      await engine.applyPreferences({ ...defaultPreferences(), readingMode: 'scroll', fontSize: 16 })
    }
    const filePath = await services.reader.getBookOpenUrl(book.id)
    await withTimeout(engine.open({ bookId: book.id, filePath }), OPEN_TIMEOUT_MS)
    const toc = await engine.getToc()
    return Array.isArray(toc) ? toc : []
  } catch {
    return null
  } finally {
    await nextFrame()
    await nextFrame()
    try {
      await engine?.destroy()
    } catch {
      /* already gone */
    }
    container.remove()
  }
}
