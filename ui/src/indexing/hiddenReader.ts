// The hidden reader that the indexers open a book in: an off-screen container
// flagged for the engines, a fresh engine mounted in it, and a tear-down that
// runs however the extraction ends.
import { markHiddenIndexerContainer, type HiddenEngineOwner } from '../reader/hiddenEngines'

export interface HiddenEngine {
  mount(container: HTMLElement): void
  destroy(): void | Promise<void>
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

/** Gives the event loop a turn, so that long extractions leave room for input and rendering. */
export function yieldToEventLoop(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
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
