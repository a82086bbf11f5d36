// The annotations a PDF engine draws, kept by id and by page: each with its
// page, its stored rectangles and what they are relative to, and its style.
import type { EngineAnnotation, NormalizedRect } from '../types'
import { parseStoredRects } from './rects'

/** What the stored rectangles are fractions of: the page's box or its text layer's. */
export type RectBase = 'page' | 'textLayer'

export interface StoredAnnotation {
  id: string
  page: number
  rects: NormalizedRect[]
  rectBase: RectBase
  style: EngineAnnotation['style']
  palette: EngineAnnotation['palette']
}

export class PdfAnnotations {
  private readonly byId = new Map<string, StoredAnnotation>()
  private readonly idsByPage = new Map<number, Set<string>>()

  /**
   * Keeps `annotation` when its locator names a page and at least one valid
   * rectangle (replacing one of the same id); answers the pages whose
   * drawing changed, none when it is not kept.
   */
  add(annotation: EngineAnnotation): number[] {
    const payload = annotation?.range?.start?.payload as Record<string, unknown> | undefined
    const page = payload?.page
    if (!annotation?.id || typeof page !== 'number' || !Number.isFinite(page) || !Array.isArray(payload?.rects)) return []
    const rects = parseStoredRects(payload.rects)
    if (rects.length === 0) return []
    const previous = this.byId.get(annotation.id)
    const moved = previous && previous.page !== page ? previous.page : null
    if (moved !== null) this.forgetOnPage(annotation.id, moved)
    this.byId.set(annotation.id, {
      id: annotation.id,
      page,
      rects,
      rectBase: payload.rectBase === 'textLayer' ? 'textLayer' : 'page',
      style: annotation.style,
      palette: annotation.palette,
    })
    let ids = this.idsByPage.get(page)
    if (!ids) this.idsByPage.set(page, (ids = new Set()))
    ids.add(annotation.id)
    return moved !== null ? [moved, page] : [page]
  }

  /** Forgets `id`; answers its page, or null when it is unknown. */
  remove(id: string): number | null {
    const item = this.byId.get(id)
    if (!item) return null
    this.byId.delete(id)
    this.forgetOnPage(id, item.page)
    return item.page
  }

  /** The annotations on `page`, in the order they were added. */
  onPage(page: number): StoredAnnotation[] {
    return [...(this.idsByPage.get(page) ?? [])].flatMap((id) => this.byId.get(id) ?? [])
  }

  /** The pages that hold annotations. */
  pages(): number[] {
    return [...this.idsByPage.keys()]
  }

  clear(): void {
    this.byId.clear()
    this.idsByPage.clear()
  }

  private forgetOnPage(id: string, page: number): void {
    const ids = this.idsByPage.get(page)
    if (!ids) return
    ids.delete(id)
    if (ids.size === 0) this.idsByPage.delete(page)
  }
}
