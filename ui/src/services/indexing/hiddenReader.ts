// The hidden reader that the indexers open a book in: an off-screen container
// flagged for the engines, a fresh engine mounted in it, and a tear-down that
// runs however the extraction ends.
import { markHiddenIndexerContainer, type HiddenEngineOwner } from '../reader/hiddenEngines'
import type { TocLike } from './fullTextChunking'

export interface HiddenEngine {
  mount(container: HTMLElement): void
  destroy(): void | Promise<void>
}

/** What the text readers need of an EPUB engine opened in the hidden reader. */
export interface EpubTextEngine extends HiddenEngine {
  /** The engine's EPUB view; its book lists the sections. */
  view?: unknown
  open(source: { bookId: string; filePath: string }): Promise<void>
  getToc(): Promise<TocLike[]> | TocLike[]
  goTo(locator: { v: 1; format: 'epub'; payload: { index: number } }): Promise<void> | void
  applyPreferences(prefs: unknown): void | Promise<void>
  getSectionCount(): number
  getSectionHref(index: number): string | null
  getCfi(index: number, range: Range): string | null
  /** `getCfi` of ranges over whole nodes of one section, quick for many nodes. */
  contentsCfi?(index: number): ((node: Node) => string | null) | null
  waitForDocument(index: number, timeoutMs?: number): Promise<Document>
}

/** What the text readers need of a PDF engine opened in the hidden reader. */
export interface PdfTextEngine extends HiddenEngine {
  open(source: { bookId: string; filePath: string }): Promise<void>
  getToc(): Promise<TocLike[]> | TocLike[]
  getPageCount?: () => number
  extractPageText?: (page: number) => Promise<string>
}

export const HIDDEN_EPUB_SIZE = { width: 900, height: 700 }
export const HIDDEN_PDF_SIZE = { width: 920, height: 720 }

/** Resolves at the next animation frame, or after 50 ms when frames are paused (hidden window). */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    let done = false
    const finish = () => {
      if (done) return
      done = true
      resolve()
    }
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(finish)
    setTimeout(finish, 50)
  })
}

/**
 * Gives the event loop a turn, so that long extractions leave room for input
 * and rendering. The turn is a message to a channel of its own: a zero timer
 * would do the same, but browsers stretch nested timers to 4 ms or more, which
 * a book of hundreds of sections pays for every one of them.
 */
export function yieldToEventLoop(): Promise<void> {
  if (typeof MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0))
  return new Promise((resolve) => {
    const { port1, port2 } = new MessageChannel()
    port1.onmessage = () => {
      port1.close()
      resolve()
    }
    port2.postMessage(null)
  })
}

/**
 * Longest wait for a hidden reader to open its book. A book whose engine never
 * finishes opening ends as a failure, so that the queue goes on.
 */
export const OPEN_TIMEOUT_MS = 30_000

export function withTimeout<T>(work: Promise<T>, ms: number, code: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | null = null
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(code)), ms)
  })
  return Promise.race([work, expired]).finally(() => {
    if (timer) clearTimeout(timer)
  })
}

export function createHiddenContainer(size: { width: number; height: number }, owner: HiddenEngineOwner): HTMLElement {
  const el = document.createElement('div')
  markHiddenIndexerContainer(el, owner)
  Object.assign(el.style, {
    position: 'fixed',
    left: '-9999px',
    top: '0',
    width: `${size.width}px`,
    height: `${size.height}px`,
    overflow: 'hidden',
    opacity: '0',
    pointerEvents: 'none',
  })
  el.setAttribute('aria-hidden', 'true')
  document.body.appendChild(el)
  return el
}

/**
 * Runs `body` with a new engine mounted in a hidden container; answers `empty`
 * when the page has no document. The engine is destroyed two frames after the
 * body ends (a failure there is ignored) and the container removed.
 */
export async function withHiddenEngine<E extends HiddenEngine, T>(
  size: { width: number; height: number },
  create: () => E | Promise<E>,
  body: (engine: E) => Promise<T>,
  empty: T,
  owner: HiddenEngineOwner = 'fulltext',
): Promise<T> {
  if (typeof document === 'undefined' || !document.body) return empty
  const container = createHiddenContainer(size, owner)
  let engine: E | null = null
  try {
    engine = await create()
    engine.mount(container)
    return await body(engine)
  } finally {
    await nextFrame()
    await nextFrame()
    try {
      await engine?.destroy()
    } catch {
      /* the book is dropped either way */
    }
    container.remove()
  }
}

/** Longest wait for a section laid out in the hidden reader. */
export const SECTION_WAIT_MS = 20_000

/** A section of the engine's open book as the EPUB view lists it. */
interface ViewSection {
  createDocument?: () => Promise<Document>
}

/**
 * The section's document parsed straight from the book, when the engine's
 * view offers it: text and locations are the same as in the laid-out frame,
 * without the cost of laying the section out (about a tenth of the time).
 */
async function parsedSection(engine: EpubTextEngine, index: number): Promise<Document | null> {
  const section = (engine.view as { book?: { sections?: ViewSection[] } } | null | undefined)?.book?.sections?.[index]
  if (typeof section?.createDocument !== 'function') return null
  try {
    const doc = await section.createDocument()
    return doc?.documentElement ? doc : null
  } catch {
    return null
  }
}

/** The section's document: parsed when possible, else shown in the hidden reader (up to 20 s). */
export async function sectionDocument(engine: EpubTextEngine, index: number): Promise<Document | null> {
  const parsed = await parsedSection(engine, index)
  if (parsed) return parsed
  await engine.goTo({ v: 1, format: 'epub', payload: { index } })
  try {
    return await engine.waitForDocument(index, SECTION_WAIT_MS)
  } catch {
    return null
  }
}
