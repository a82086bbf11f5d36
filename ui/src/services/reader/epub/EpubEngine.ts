// The reading engine for EPUB books, on top of foliate-js's view element.
//
// Book content is hostile: section documents live in iframes sandboxed
// without script (see frameSandbox.ts), every page carries a policy that
// allows no script and no load outside the book (see bookDocument.ts), and
// links leave the book only for http, https and mailto, through the host's
// opener.
import { Overlayer } from 'foliate-js/overlayer.js'
import { makeBook } from 'foliate-js/view.js'
import { runtime } from '../../runtime'
import { isHiddenIndexerContainer } from '../hiddenEngines'
import { ReaderEngineBase } from '../readerEngineBase'
import { contentsCfiOf } from './contentsCfi'
import { openBookFile } from './openBook'
import { defaultPreferences, normalizePreferences } from '../preferences'
import type {
  AnnotationPointer,
  EngineAnnotation,
  EpubLocator,
  EpubLocatorPayload,
  ReaderBookSource,
  ReaderEngine,
  ReaderLocator,
  ReaderPreferences,
  ReaderSelection,
  ReaderTocItem,
  ViewportRect,
} from '../types'
import { flattenToc, resolveChapter } from './chapterKey'
import { secureBookDocument } from './bookDocument'
import { installFrameSandboxGuard, isBookFrameSafe } from './frameSandbox'
import { buildPreferenceStyleSheet, writePreferenceStyle } from './styleSheet'

installFrameSandboxGuard()

/** Value object handed to the view for one annotation. */
interface AnnotationValue {
  value: string
  __tolvan: { id: string; kind: string; highlightColor: string | null; underlineColor: string | null }
}

type Contents = { index: number; doc: Document | null; overlayer?: Overlayer }

interface Renderer extends HTMLElement {
  setStyles?: (css: string | [string, string]) => void
  destroy?: () => void
  sections?: unknown[]
  getContents(): Contents[]
  page?: number
  pages?: number
  spread?: string
}

interface FoliateBook {
  sections: { id?: unknown; cfi?: string }[]
  toc?: unknown
  transformTarget?: EventTarget
  destroy?: () => void
}

interface FoliateView extends HTMLElement {
  book?: FoliateBook
  renderer?: Renderer
  open(book: unknown): Promise<void>
  close(): void
  goTo(target: unknown): Promise<unknown>
  goToFraction?(fraction: number): Promise<void>
  goToTextStart?(): Promise<unknown>
  goLeft(): Promise<void>
  goRight(): Promise<void>
  deselect(): void
  getCFI(index: number, range?: Range): string
  addAnnotation(a: AnnotationValue | { value: string }, remove?: boolean): Promise<{ index: number } | undefined>
  deleteAnnotation(a: { value: string }): Promise<unknown>
}

interface RelocateDetail {
  fraction?: number
  section?: { current?: number; total?: number }
  location?: { current?: number; next?: number; total?: number }
  tocItem?: { label?: unknown; href?: unknown } | null
  cfi?: string
  range?: Range
}

const SAFE_EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:'])
const HTML_TYPES = new Set(['application/xhtml+xml', 'text/html', 'image/svg+xml'])

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n)
const nonBlank = (s: unknown): s is string => typeof s === 'string' && s.trim() !== ''
const clamp = (n: number, lo: number, hi: number) => Math.min(Math.max(n, lo), hi)

/** Whether a book link may be handed to the system opener. */
export function isSafeExternalHref(href: string): boolean {
  try {
    return SAFE_EXTERNAL_SCHEMES.has(new URL(href).protocol)
  } catch {
    return false
  }
}

/** The navigation target of a locator's payload: cfi, href, fraction, then index. */
export function resolveEpubTarget(
  payload: EpubLocatorPayload | undefined,
): { cfi: string } | { href: string } | { fraction: number } | { index: number } | null {
  const p = payload ?? {}
  if (typeof p.cfi === 'string' && p.cfi !== '') return { cfi: p.cfi }
  if (typeof p.href === 'string' && p.href !== '') return { href: p.href }
  if (finite(p.fraction)) return { fraction: p.fraction }
  if (finite(p.index)) return { index: p.index }
  return null
}

let paginatorGuardInstalled = false

/** The paginator's re-layout does nothing while it holds no document. */
function installPaginatorGuard(): void {
  if (paginatorGuardInstalled) return
  const Paginator = customElements.get('foliate-paginator') as
    | (CustomElementConstructor & { prototype: Renderer & { render(): void }; __tolvanExpandPatched?: boolean })
    | undefined
  if (!Paginator) return
  paginatorGuardInstalled = true
  if (Paginator.__tolvanExpandPatched) return
  Paginator.__tolvanExpandPatched = true
  const render = Paginator.prototype.render
  Paginator.prototype.render = function (this: Renderer & { render(): void }) {
    if (!this.getContents().some((c) => c.doc)) return
    return render.call(this)
  }
}

const contentsIndex = (contents: Contents[], doc: Document) => contents.find((c) => c.doc === doc)?.index ?? -1

/** Runs `fn` once, at the next animation frame or after 50 ms when frames are paused (a hidden window). */
function afterFrame(fn: () => void): void {
  let done = false
  const run = () => {
    if (done) return
    done = true
    fn()
  }
  requestAnimationFrame(run)
  setTimeout(run, 50)
}

function isDestroyedViewError(err: unknown): boolean {
  return err instanceof TypeError && /destroy|null|undefined/.test(err.message)
}

export class EpubEngine extends ReaderEngineBase implements ReaderEngine {
  static readonly HIGHLIGHT_OPACITY = 0.4

  readonly format = 'epub' as const
  view: FoliateView | null = null
  containerEl: HTMLElement | null = null
  private mounted = false
  openReady = false
  private preferences: ReaderPreferences = defaultPreferences()
  private tocCache: ReaderTocItem[] = []
  private lastLocator: EpubLocator | null = null
  private lastChapterKey: string | null = null
  private loadedDocByIndex = new Map<number, Document>()
  private docLoadWaiters = new Map<number, Set<(doc: Document) => void>>()
  private docSelectionUnsubs = new Map<number, { doc: Document; remove: () => void }>()
  private annotationValueById = new Map<string, string>()
  annotationIdsByValue = new Map<string, string[]>()
  private annotationKindById = new Map<string, string>()
  private annotationPayloadById = new Map<string, AnnotationValue>()
  private annotationIndexById = new Map<string, number>()
  annotationIdsByIndex = new Map<number, Set<string>>()
  private overlayReapplyInFlight = new Set<number>()
  private shouldClearAnnotationOnNextDocClick = false

  private hoveredValue: string | null = null
  private viewUnsubs: (() => void)[] = []

  // ---- lifecycle ---------------------------------------------------------

  mount(container: HTMLElement): void {
    this.containerEl = container
    if (this.view) return
    const view = document.createElement('foliate-view') as FoliateView
    view.style.display = 'block'
    view.style.width = '100%'
    view.style.height = '100%'
    view.style.setProperty('--overlayer-highlight-opacity', String(EpubEngine.HIGHLIGHT_OPACITY))
    const on = (name: string, fn: (e: CustomEvent) => void) => {
      const handler = fn as EventListener
      view.addEventListener(name, handler)
      this.viewUnsubs.push(() => view.removeEventListener(name, handler))
    }
    on('relocate', (e) => this.handleRelocate(e.detail as RelocateDetail))
    on('load', (e) => this.handleLoad(e.detail.doc, e.detail.index))
    on('create-overlay', (e) => void this.handleCreateOverlay(e.detail.index))
    on('draw-annotation', (e) => this.handleDrawAnnotation(e.detail))
    on('show-annotation', (e) => this.handleShowAnnotation(e.detail.value, e.detail.range))
    on('external-link', (e) => this.handleExternalLink(e))
    container.append(view)
    this.view = view
    this.mounted = true
  }

  async open(source: ReaderBookSource): Promise<void> {
    const view = this.view
    if (!view) throw new Error('Reader engine is not mounted')
    this.closeSafely()
    this.removeAllDocListeners()
    this.clearAnnotationMaps()
    this.tocCache = []
    this.lastLocator = null
    this.lastChapterKey = null
    this.loadedDocByIndex.clear()
    this.docLoadWaiters.clear()
    this.openReady = false

    const input =
      'bytes' in source
        ? new File([source.bytes as BlobPart], 'book.epub', { type: 'application/epub+zip' })
        : source.filePath
    // The hidden readers of the indexers read the book from memory; the shown
    // reader keeps the view's own loader.
    const book = (await (isHiddenIndexerContainer(this.containerEl) ? openBookFile(input) : makeBook(input))) as FoliateBook
    // Every book document gets its policy before it becomes a frame's URL.
    const pages = new Set(book.sections.map((s) => s.id))
    book.transformTarget?.addEventListener('data', (e) => {
      const detail = (e as CustomEvent).detail as { data: unknown; type: unknown; readonly name?: string }
      const type = detail.type
      if (typeof type !== 'string' || !HTML_TYPES.has(type)) return
      const secured = Promise.resolve(detail.data).then((d) =>
        typeof d === 'string' ? secureBookDocument(d, type, pages.has(detail.name)) : { data: d, type },
      )
      detail.data = secured.then((s) => s.data)
      detail.type = secured.then((s) => s.type)
    })
    await view.open(book)
    installPaginatorGuard()
    this.applyPreferences(this.preferences)
    // A hidden engine reads sections on demand (parsed, or shown when asked
    // for); laying out its first page would only hold up the page.
    if (!isHiddenIndexerContainer(this.containerEl)) {
      if (typeof view.goToTextStart === 'function') await view.goToTextStart()
      else await view.goTo(0)
    }
    this.tocCache = flattenToc(book.toc)
  }

  destroy(): void {
    const view = this.view
    if (view) {
      this.removeAllDocListeners()
      this.loadedDocByIndex.clear()
      this.docLoadWaiters.clear()
      for (const off of this.viewUnsubs) off()
      this.viewUnsubs = []
      this.closeSafely()
      this.releaseBook(view)
      try {
        view.remove()
      } catch {
        /* already detached */
      }
    }
    this.dropListeners()
    this.view = null
    this.mounted = false
    this.openReady = false
    this.tocCache = []
    this.lastLocator = null
    this.lastChapterKey = null
    this.hoveredValue = null
    this.shouldClearAnnotationOnNextDocClick = false
    this.clearAnnotationMaps()
  }

  /**
   * What closing would have released when the view was not asked to close (a
   * hidden container's engine, or no section loaded): the renderer's resize
   * observer and media-query listener, the view's progress tables (they hold
   * the book) and the book's object URLs; otherwise every hidden engine stays
   * in memory with its whole book. The renderer is destroyed a frame later: a
   * style change made just before leaves a frame callback that reads the
   * renderer's inner view, which destroying it empties. A renderer that never
   * showed a section cannot remove its media-query listener, and the view's
   * listeners on it keep the view: both let go of the book.
   */
  private releaseBook(view: FoliateView): void {
    const renderer = view.renderer
    if (renderer?.isConnected) {
      renderer.remove()
      view.renderer = undefined
      afterFrame(() => {
        try {
          renderer.destroy?.()
        } catch {
          /* its inner view is already gone, or it never showed a section */
        }
        renderer.sections = []
        // The view's own close, with its renderer already released.
        try {
          view.close()
        } catch {
          /* nothing more to release */
        }
      })
    }
    try {
      view.book?.destroy?.()
    } catch {
      /* nothing left to revoke */
    }
    view.book = undefined
  }

  private closeSafely(): void {
    const view = this.view
    if (!view || !this.openReady || isHiddenIndexerContainer(this.containerEl)) return
    // The view closes now, its renderer a frame later: a style change made just before leaves a frame
    // callback that reads the renderer's inner view, which destroying the renderer empties.
    const renderer = view.renderer
    if (renderer) {
      view.renderer = undefined
      renderer.remove()
      afterFrame(() => {
        try {
          renderer.destroy?.()
        } catch {
          /* its inner view is already gone */
        }
      })
    }
    try {
      view.close()
    } catch (err) {
      if (isDestroyedViewError(err)) return
      console.warn(`[EpubEngine] close failed: ${err instanceof Error ? err.message : String(err)}`)
    }
  }

  // ---- navigation --------------------------------------------------------

  getCurrentLocator(): ReaderLocator {
    return this.lastLocator ?? { v: 1, format: 'epub', payload: { fraction: 0 } }
  }

  async goTo(locator: ReaderLocator): Promise<void> {
    const view = this.view
    if (!view) throw new Error('Reader engine is not mounted')
    const target = resolveEpubTarget(locator?.payload as EpubLocatorPayload)
    if (!target) throw new Error('Unsupported locator payload')
    if ('cfi' in target) await view.goTo(target.cfi)
    else if ('href' in target) await view.goTo(target.href)
    else if ('index' in target) await view.goTo(target.index)
    else if (typeof view.goToFraction === 'function') await view.goToFraction(target.fraction)
    else await view.goTo({ fraction: target.fraction })
  }

  async goLeft(): Promise<void> {
    await this.view?.goLeft()
  }

  async goRight(): Promise<void> {
    await this.view?.goRight()
  }

  getToc(): ReaderTocItem[] {
    if (this.tocCache.length === 0 && this.view?.book?.toc) this.tocCache = flattenToc(this.view.book.toc)
    return this.tocCache
  }

  // ---- section operations for the indexers and tools ---------------------

  getSectionCount(): number {
    return this.view?.book?.sections?.length ?? 0
  }

  getSectionHref(index: number): string | null {
    const id = this.view?.book?.sections?.[index]?.id
    return nonBlank(id) ? id : null
  }

  getCfi(index: number, range: Range): string | null {
    try {
      const cfi = this.view?.getCFI(index, range)
      return nonBlank(cfi) ? cfi : null
    } catch {
      return null
    }
  }

  /**
   * The CFIs of ranges over whole nodes of section `index`, as `getCfi` gives
   * them, for locating many nodes of one section; null without such a section.
   */
  contentsCfi(index: number): ((node: Node) => string | null) | null {
    const sections = this.view?.book?.sections
    if (!sections?.[index]) return null
    // Without a CFI of its own a section is named by its spine position, as the view does.
    return contentsCfiOf(sections[index].cfi ?? `epubcfi(/6/${(index + 1) * 2})`)
  }

  waitForDocument(index: number, timeoutMs = 15000): Promise<Document> {
    const loaded = this.loadedDocByIndex.get(index)
    if (loaded) return Promise.resolve(loaded)
    return new Promise((resolve, reject) => {
      let waiters = this.docLoadWaiters.get(index)
      if (!waiters) this.docLoadWaiters.set(index, (waiters = new Set()))
      const set = waiters
      const timer = setTimeout(() => {
        set.delete(waiter)
        reject(new Error('等待章节加载超时'))
      }, Math.max(2000, timeoutMs))
      const waiter = (doc: Document) => {
        clearTimeout(timer)
        resolve(doc)
      }
      set.add(waiter)
    })
  }

  clearSelection(): void {
    try {
      this.view?.deselect()
    } catch {
      /* no document */
    }
    this.emit('selection', null)
  }

  // ---- view notifications --------------------------------------------------

  private handleRelocate(detail: RelocateDetail): void {
    const current = detail?.section?.current
    const index = finite(current) && current >= 0 ? current : 0
    const fraction = finite(detail?.fraction) ? detail.fraction : 0
    let page: number | undefined
    let totalPages: number | undefined
    const loc = detail?.location
    if (finite(loc?.current) && finite(loc?.total)) {
      page = loc.current + 1
      totalPages = loc.total
    } else {
      const r = this.view?.renderer
      if (finite(r?.page)) page = r.page + 1
      if (finite(r?.pages)) totalPages = r.pages
    }
    const cfi = nonBlank(detail?.cfi) ? detail.cfi : detail?.range ? this.getCfi(index, detail.range) : null
    const payload: EpubLocatorPayload = { index, sectionIndex: index, fraction }
    if (page !== undefined) payload.page = page
    if (totalPages !== undefined) payload.totalPages = totalPages
    if (cfi) payload.cfi = cfi
    const chapter = resolveChapter(detail?.tocItem, this.getSectionHref(index), index, this.getToc())
    if (chapter.label !== undefined) payload.chapterLabel = chapter.label
    if (chapter.href !== undefined) payload.chapterHref = chapter.href
    payload.chapterKey = chapter.key
    const locator: EpubLocator = { v: 1, format: 'epub', payload }
    this.lastLocator = locator
    this.lastChapterKey = chapter.key
    this.emit('location', locator, chapter.key)
  }

  private handleLoad(doc: Document, index: number): void {
    if (!isBookFrameSafe(doc)) {
      // The sandbox guard did not hold for this frame: show nothing of it.
      console.error('[EpubEngine] section frame allows scripts; content withheld')
      doc.documentElement?.replaceChildren()
      return
    }
    this.openReady = true
    this.loadedDocByIndex.set(index, doc)
    const waiters = this.docLoadWaiters.get(index)
    if (waiters) {
      this.docLoadWaiters.delete(index)
      for (const w of waiters) w(doc)
    }
    writePreferenceStyle(doc, buildPreferenceStyleSheet(this.preferences))
    const existing = this.docSelectionUnsubs.get(index)
    if (existing) {
      if (existing.doc === doc) return
      existing.remove()
    }
    this.docSelectionUnsubs.set(index, { doc, remove: this.attachDocListeners(doc, index) })
  }

  private attachDocListeners(doc: Document, index: number): () => void {
    const win = doc.defaultView
    let frame = 0
    let pointer: { x: number; y: number } | null = null
    const report = () => this.reportSelection(doc, index)
    const click = () => this.handleDocumentClick()
    const move = (e: MouseEvent) => {
      pointer = { x: e.clientX, y: e.clientY }
      if (frame || !win) return
      frame = win.requestAnimationFrame(() => {
        frame = 0
        if (pointer) this.hoverAt(doc, index, pointer)
      })
    }
    const leave = () => this.clearHover()
    doc.addEventListener('mouseup', report)
    doc.addEventListener('keyup', report)
    doc.addEventListener('click', click)
    doc.addEventListener('mousemove', move)
    doc.addEventListener('mouseleave', leave)
    return () => {
      if (frame && win) win.cancelAnimationFrame(frame)
      frame = 0
      doc.removeEventListener('mouseup', report)
      doc.removeEventListener('keyup', report)
      doc.removeEventListener('click', click)
      doc.removeEventListener('mousemove', move)
      doc.removeEventListener('mouseleave', leave)
    }
  }

  private removeAllDocListeners(): void {
    for (const { remove } of this.docSelectionUnsubs.values()) remove()
    this.docSelectionUnsubs.clear()
  }

  private reportSelection(doc: Document, index: number): void {
    const sel = doc.getSelection()
    const range = sel && sel.rangeCount > 0 ? sel.getRangeAt(0) : null
    if (!range || range.collapsed) return this.emit('selection', null)
    const text = sel!.toString().trim()
    if (!text) return this.emit('selection', null)
    const cfi = this.getCfi(index, range)
    if (!cfi) return
    const locator: EpubLocator = { v: 1, format: 'epub', payload: { cfi } }
    const selection: ReaderSelection = {
      range: { start: locator, end: { v: 1, format: 'epub', payload: { cfi } } },
      text,
      chapterKey: this.lastChapterKey ?? `section:${index}`,
    }
    const rect = this.resolveSelectionViewportRect(range, doc)
    if (rect) selection.viewportRect = rect
    this.emit('selection', selection)
  }

  /** The range's box relative to the container, x and y clamped into it. */
  resolveSelectionViewportRect(range: Range, doc: Document): ViewportRect | undefined {
    const container = this.containerEl
    if (!container) return undefined
    const bound = range.getBoundingClientRect()
    let box: DOMRect | { left: number; top: number; width: number; height: number } = bound
    if (!(bound.width > 0 && bound.height > 0)) box = range.getClientRects()[0] ?? bound
    const frame = doc.defaultView?.frameElement as HTMLElement | null
    const f = frame ? frame.getBoundingClientRect() : { left: 0, top: 0 }
    const c = container.getBoundingClientRect()
    return {
      x: clamp(box.left + f.left - c.left, 0, c.width),
      y: clamp(box.top + f.top - c.top, 0, c.height),
      width: box.width,
      height: box.height,
    }
  }

  /** The section documents the view shows now (one, or two in a spread). */
  shownDocuments(): Document[] {
    const contents = this.view?.renderer?.getContents() ?? []
    return contents.map((c) => c.doc).filter((d): d is Document => !!d && this.loadedDocByIndex.get(contentsIndex(contents, d)) === d)
  }

  private overlayerOf(index: number): Overlayer | undefined {
    return this.view?.renderer?.getContents().find((c) => c.index === index && c.overlayer)?.overlayer
  }

  private hoverAt(doc: Document, index: number, point: { x: number; y: number }): void {
    const overlayer = this.overlayerOf(index)
    if (!overlayer) return
    const [value, range] = overlayer.hitTest(point)
    if (!value || !range) return this.clearHover()
    if (value === this.hoveredValue) return
    const id = this.resolvePrimaryAnnotationId(value)
    if (!id) return this.clearHover()
    this.hoveredValue = value
    this.emit('annotationHover', { id, text: '', viewportRect: this.resolveSelectionViewportRect(range, doc) })
  }

  private clearHover(): void {
    if (this.hoveredValue === null) return
    this.hoveredValue = null
    this.emit('annotationHover', null)
  }

  private handleShowAnnotation(value: string, range: Range | undefined): void {
    const id = this.resolvePrimaryAnnotationId(value)
    if (!id) return
    const doc = range?.startContainer?.ownerDocument ?? null
    this.shouldClearAnnotationOnNextDocClick = true
    this.emit('annotationClick', {
      id,
      text: range ? range.toString().trim() : '',
      viewportRect: range && doc ? this.resolveSelectionViewportRect(range, doc) : undefined,
    })
  }

  private handleDocumentClick(): void {
    // The view reports an activated annotation from its own click listener,
    // which runs after this one: decide once the click has been dispatched.
    setTimeout(() => {
      if (this.shouldClearAnnotationOnNextDocClick) {
        this.shouldClearAnnotationOnNextDocClick = false
        return
      }
      this.emit('annotationClick', null)
    }, 0)
  }

  private handleExternalLink(e: CustomEvent): void {
    e.preventDefault()
    const href = String(e.detail?.href ?? '')
    if (isSafeExternalHref(href)) void runtime.openUrl(href).catch(() => {})
  }

  // ---- annotations ---------------------------------------------------------

  /** A note wins over a highlight on the same text; else the one added last. */
  resolvePrimaryAnnotationId(value: string): string | null {
    const ids = this.annotationIdsByValue.get(value)
    if (!ids || ids.length === 0) return null
    for (let i = ids.length - 1; i >= 0; i--) if (this.annotationKindById.get(ids[i]) === 'squiggly') return ids[i]
    return ids[ids.length - 1]
  }

  async addAnnotation(a: EngineAnnotation): Promise<void> {
    const view = this.view
    if (!view) throw new Error('Reader engine is not mounted')
    const target = resolveEpubTarget(a.range?.start?.payload as EpubLocatorPayload)
    const value = target && 'cfi' in target ? target.cfi : target && 'href' in target ? target.href : null
    if (!value) throw new Error('Annotation range must be navigable by CFI/href')
    const previous = this.annotationValueById.get(a.id)
    if (previous !== undefined && previous !== value) this.unregisterFromValue(a.id, previous)
    const ids = this.annotationIdsByValue.get(value) ?? []
    if (!ids.includes(a.id)) ids.push(a.id)
    this.annotationIdsByValue.set(value, ids)
    this.annotationValueById.set(a.id, value)
    this.annotationKindById.set(a.id, String(a.style.kind))
    const payload: AnnotationValue = {
      value,
      __tolvan: {
        id: a.id,
        kind: String(a.style.kind),
        highlightColor: a.palette?.highlightBgHex8 ?? null,
        underlineColor: a.palette?.underlineHex6 ?? null,
      },
    }
    this.annotationPayloadById.set(a.id, payload)
    const res = await view.addAnnotation(payload)
    if (res && finite(res.index)) this.setAnnotationIndex(a.id, res.index)
  }

  async removeAnnotation(id: string): Promise<void> {
    const view = this.view
    if (!view) throw new Error('Reader engine is not mounted')
    const value = this.annotationValueById.get(id)
    if (value === undefined) return
    this.unregisterFromValue(id, value)
    this.annotationValueById.delete(id)
    this.annotationKindById.delete(id)
    this.annotationPayloadById.delete(id)
    this.setAnnotationIndex(id, null)
    await view.deleteAnnotation({ value })
    const primary = this.resolvePrimaryAnnotationId(value)
    const again = primary ? this.annotationPayloadById.get(primary) : undefined
    if (again) await view.addAnnotation(again)
  }

  private unregisterFromValue(id: string, value: string): void {
    const ids = this.annotationIdsByValue.get(value)
    if (!ids) return
    const rest = ids.filter((x) => x !== id)
    if (rest.length === 0) this.annotationIdsByValue.delete(value)
    else this.annotationIdsByValue.set(value, rest)
  }

  private setAnnotationIndex(id: string, index: number | null): void {
    const old = this.annotationIndexById.get(id)
    if (old !== undefined) {
      const set = this.annotationIdsByIndex.get(old)
      set?.delete(id)
      if (set && set.size === 0) this.annotationIdsByIndex.delete(old)
      this.annotationIndexById.delete(id)
    }
    if (index === null) return
    this.annotationIndexById.set(id, index)
    let set = this.annotationIdsByIndex.get(index)
    if (!set) this.annotationIdsByIndex.set(index, (set = new Set()))
    set.add(id)
  }

  private clearAnnotationMaps(): void {
    this.annotationValueById.clear()
    this.annotationIdsByValue.clear()
    this.annotationKindById.clear()
    this.annotationPayloadById.clear()
    this.annotationIndexById.clear()
    this.annotationIdsByIndex.clear()
    this.overlayReapplyInFlight.clear()
  }

  private async handleCreateOverlay(index: number): Promise<void> {
    const view = this.view
    if (!view || this.overlayReapplyInFlight.has(index)) return
    const ids = [...(this.annotationIdsByIndex.get(index) ?? [])]
    if (ids.length === 0) return
    this.overlayReapplyInFlight.add(index)
    try {
      const ordered = [
        ...ids.filter((id) => this.annotationKindById.get(id) !== 'squiggly'),
        ...ids.filter((id) => this.annotationKindById.get(id) === 'squiggly'),
      ]
      for (const id of ordered) {
        const payload = this.annotationPayloadById.get(id)
        if (payload) await view.addAnnotation(payload)
      }
    } catch (err) {
      console.warn(`[EpubEngine] redraw failed: ${err instanceof Error ? err.message : String(err)}`)
    } finally {
      this.overlayReapplyInFlight.delete(index)
    }
  }

  private handleDrawAnnotation(detail: {
    draw: (fn: (rects: never[], opts?: Record<string, unknown>) => SVGElement, opts?: Record<string, unknown>) => void
    annotation: Partial<AnnotationValue>
    doc: Document
  }): void {
    const t = detail?.annotation?.__tolvan
    if (!t?.id) return
    const doc = detail.doc
    const root = doc?.documentElement
    const writingMode = root && doc.defaultView ? doc.defaultView.getComputedStyle(root).writingMode : undefined
    const hl = t.highlightColor
    const ul = t.underlineColor
    const usable = (c: string | null): c is string => !!c && c !== 'transparent'
    switch (t.kind) {
      case 'squiggly': {
        const color = ul ?? hl
        if (color) detail.draw(Overlayer.squiggly, { color, width: 2.4, padding: 1, writingMode })
        return
      }
      case 'underline':
        if (ul) detail.draw(Overlayer.underline, { color: ul, width: 2, writingMode })
        return
      case 'hybrid':
        detail.draw((rects) => {
          const g = doc.createElementNS('http://www.w3.org/2000/svg', 'g')
          if (usable(hl)) g.append(Overlayer.highlight(rects, { color: hl, padding: 0 }))
          if (usable(ul)) g.append(Overlayer.underline(rects, { color: ul, width: 2, writingMode }))
          return g
        })
        return
      default:
        if (hl) detail.draw(Overlayer.highlight, { color: hl, padding: 0 })
    }
  }

  // ---- preferences -----------------------------------------------------------

  applyPreferences(preferences: ReaderPreferences): void {
    this.preferences = normalizePreferences(preferences ?? defaultPreferences())
    const renderer = this.view?.renderer
    if (!renderer) return
    const css = buildPreferenceStyleSheet(this.preferences)
    const mode = this.preferences.readingMode
    // Setting an attribute re-lays the book out even when the value stays; set changes only.
    const set = (name: string, value: string) => {
      if (renderer.getAttribute(name) !== value) renderer.setAttribute(name, value)
    }
    if (renderer.tagName === 'FOLIATE-PAGINATOR') {
      set('flow', mode === 'scroll' ? 'scrolled' : 'paginated')
      set('max-column-count', mode === 'double' ? '2' : '1')
      renderer.setStyles?.(css)
      for (const doc of this.loadedDocByIndex.values()) writePreferenceStyle(doc, css)
    } else {
      const spread = mode === 'double' ? 'auto' : 'none'
      set('spread', spread)
      renderer.spread = spread
      for (const { doc } of renderer.getContents()) if (doc) writePreferenceStyle(doc, css)
    }
  }
}

export function createEpubEngine(): EpubEngine {
  return new EpubEngine()
}
