// What both reading engines share: the listeners their reader registers
// (where the reader is, the selection, clicks and hovers on annotations),
// called in the order they were added; one that throws does not stop the rest.
import type { AnnotationPointerListener, LocationListener, SelectionListener } from './types'

interface ListenerKinds {
  location: LocationListener
  selection: SelectionListener
  annotationClick: AnnotationPointerListener
  annotationHover: AnnotationPointerListener
}

export abstract class ReaderEngineBase {
  private readonly listeners: { [K in keyof ListenerKinds]: Set<ListenerKinds[K]> } = {
    location: new Set(),
    selection: new Set(),
    annotationClick: new Set(),
    annotationHover: new Set(),
  }

  onLocationChange(listener: LocationListener): () => void {
    return this.listen('location', listener)
  }

  onSelection(listener: SelectionListener): () => void {
    return this.listen('selection', listener)
  }

  onAnnotationClick(listener: AnnotationPointerListener): () => void {
    return this.listen('annotationClick', listener)
  }

  onAnnotationHover(listener: AnnotationPointerListener): () => void {
    return this.listen('annotationHover', listener)
  }

  /** Calls every listener of `kind` with `args`. */
  protected emit<K extends keyof ListenerKinds>(kind: K, ...args: Parameters<ListenerKinds[K]>): void {
    for (const listener of [...this.listeners[kind]]) {
      try {
        ;(listener as (...a: Parameters<ListenerKinds[K]>) => void)(...args)
      } catch (err) {
        console.error(`[${this.constructor.name}] ${kind} listener failed:`, err)
      }
    }
  }

  /** Forgets every listener (the engine is being destroyed). */
  protected dropListeners(): void {
    for (const set of Object.values(this.listeners)) set.clear()
  }

  private listen<K extends keyof ListenerKinds>(kind: K, listener: ListenerKinds[K]): () => void {
    const set = this.listeners[kind] as Set<ListenerKinds[K]>
    set.add(listener)
    return () => {
      set.delete(listener)
    }
  }
}
