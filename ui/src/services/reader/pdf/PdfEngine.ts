// The reading engine for PDF books: the renderer's continuous page view with
// its text and link layers, plus page locators, a table of contents from the
// outline, selections stored as page-normalised rectangles, highlight boxes
// drawn inside each page, theme tints, zoom and spreads, and cached page text
// for the indexers and tools.
import type { PDFDocumentLoadingTask, PDFDocumentProxy } from 'pdfjs-dist'
import { defaultPreferences, getReadingTheme, PDF_ZOOM_MAX, PDF_ZOOM_MIN } from '../preferences'
import type {
  AnnotationPointer,
  EngineAnnotation,
  PdfLocator,
  ReaderBookSource,
  ReaderEngine,
  ReaderLocator,
  ReaderPreferences,
  ReaderSelection,
  ReaderTocItem,
  ViewportRect,
} from '../types'
import { isHiddenIndexerContainer } from '../hiddenEngines'
import { ReaderEngineBase } from '../readerEngineBase'
import { documentParams, loadPdfModules, MAX_CANVAS_PIXELS, sharedPdfWorker, STREAM_LIMIT_ERROR, type PdfModules } from './pdfjsLoader'
import { walkOutline } from './pdfOutline'
import { PdfAnnotations, type RectBase, type StoredAnnotation } from './pdfAnnotations'
import { clampNormalizedRects, layoutLayerRects, normalizeClientBoxes, type Rect } from './rects'

type PdfViewer = InstanceType<PdfModules['viewer']['PDFViewer']>
type PdfEventBus = InstanceType<PdfModules['viewer']['EventBus']>
type PdfLinkService = InstanceType<PdfModules['viewer']['PDFLinkService']>

interface TintConfig {
  color: string
  blendMode: string
  canvasFilter: string
  opacity: number
}

const NOT_MOUNTED = 'Reader engine is not mounted'
/** Shown on a page that could not be drawn, unless the host element gives its own text (data-page-not-drawable). */
const PAGE_NOT_DRAWABLE = "This page can't be shown."
const TINTED_THEMES = new Set(['paper', 'focus', 'calm', 'sepia', 'quiet'])
const LINE_ONLY_KINDS = new Set(['underline', 'squiggly'])
const SPREAD_NONE = 0
const SPREAD_ODD = 1
const SCROLL_VERTICAL = 0
const TEXT_LAYER_ENABLE = 1

const pageLocator = (page: number, totalPages: number): PdfLocator => ({ v: 1, format: 'pdf', payload: { page, totalPages } })
const isFiniteNumber = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n)
const clampInto = (n: number, max: number) => Math.min(Math.max(0, n), Math.max(0, max))

/**
 * The strings of a page's text items, read from the renderer's text stream
 * with a plain reader: the webview of the desktop program cannot iterate a
 * stream with `for await`, which the renderer's own text-content call uses.
 */
async function readTextItems(page: Awaited<ReturnType<PDFDocumentProxy['getPage']>>): Promise<string[]> {
  const reader = page.streamTextContent().getReader() as ReadableStreamDefaultReader<{ items: unknown[] }>
  const strings: string[] = []
  try {
    for (;;) {
      const { value, done } = await reader.read()
      if (done) break
      for (const item of value?.items ?? []) {
        if (item && typeof item === 'object' && 'str' in item) strings.push(String((item as { str: unknown }).str))
      }
    }
  } finally {
    reader.releaseLock()
  }
  return strings
}

export class PdfEngine extends ReaderEngineBase implements ReaderEngine {
  readonly format = 'pdf' as const

  private containerEl: HTMLElement | null = null
  private wrapperEl: HTMLDivElement | null = null
  private viewerContainer: HTMLDivElement | null = null
  private viewerEl: HTMLDivElement | null = null
  private viewerModulePromise: Promise<PdfModules> | null = null
  private initPromise: Promise<void> | null = null
  private eventBus: PdfEventBus | null = null
  private linkService: PdfLinkService | null = null
  private viewer: PdfViewer | null = null
  private pdfDoc: PDFDocumentProxy | null = null
  private mounted = false
  private preferences: ReaderPreferences = defaultPreferences()
  private tocCache: ReaderTocItem[] = []
  private lastLocator: PdfLocator | null = null

  private readonly annotations = new PdfAnnotations()
  private overlayByPage = new Map<number, HTMLDivElement>()
  private pageTintByPage = new Map<number, HTMLDivElement>()
  private rawTextCache = new Map<number, string>()
  private resizeObserver: ResizeObserver | null = null
  private resizeRaf = 0

  private modules: PdfModules | null = null
  private loadingTask: PDFDocumentLoadingTask | null = null
  private abort: AbortController | null = null
  private generation = 0
  private textLayerRafs = new Set<number>()
  /** Pages the renderer could not draw whole. */
  private notDrawable = new Set<number>()

  // ---- lifecycle ---------------------------------------------------------

  mount(container: HTMLElement): void {
    if (this.mounted) {
      this.containerEl = container
      return
    }
    this.containerEl = container
    const wrapper = document.createElement('div')
    Object.assign(wrapper.style, { position: 'relative', width: '100%', height: '100%', overflow: 'hidden' })
    const scroller = document.createElement('div')
    scroller.className = 'tolvan-pdf-viewer'
    Object.assign(scroller.style, { position: 'absolute', inset: '0', width: '100%', height: '100%', overflow: 'auto', userSelect: 'text' })
    const pages = document.createElement('div')
    pages.className = 'pdfViewer'
    pages.style.userSelect = 'text'
    scroller.appendChild(pages)
    wrapper.appendChild(scroller)
    container.appendChild(wrapper)
    this.wrapperEl = wrapper
    this.viewerContainer = scroller
    this.viewerEl = pages
    this.mounted = true
    const generation = this.generation
    this.initPromise = this.setUp(generation).catch((err) => {
      console.error('[PdfEngine] set-up failed:', err)
    })
  }

  private async setUp(generation: number): Promise<void> {
    this.viewerModulePromise ??= loadPdfModules()
    const modules = await this.viewerModulePromise
    if (generation !== this.generation || !this.viewerContainer || !this.viewerEl) return
    this.modules = modules
    const { lib, viewer: V } = modules
    // The parsing worker starts while the reader still fetches the book's address and state.
    void sharedPdfWorker(lib, isHiddenIndexerContainer(this.containerEl) ? 'indexer' : 'reader')
    this.abort = new AbortController()
    const eventBus = new V.EventBus()
    const linkService = new V.PDFLinkService({
      eventBus,
      externalLinkTarget: V.LinkTarget.BLANK,
      externalLinkRel: 'noopener noreferrer nofollow',
    })
    const viewer = new V.PDFViewer({
      container: this.viewerContainer,
      viewer: this.viewerEl,
      eventBus,
      linkService,
      maxCanvasPixels: MAX_CANVAS_PIXELS,
      textLayerMode: TEXT_LAYER_ENABLE,
      annotationMode: lib.AnnotationMode.ENABLE,
      annotationEditorMode: lib.AnnotationEditorType.DISABLE,
      enableAutoLinking: false,
      abortSignal: this.abort.signal,
    } as ConstructorParameters<PdfModules['viewer']['PDFViewer']>[0])
    linkService.setViewer(viewer)
    eventBus.on('pagechanging', this.handlePageChange)
    eventBus.on('pagerendered', this.handlePageRendered)
    eventBus.on('textlayerrendered', this.handleTextLayerRendered)
    eventBus.on('scalechanging', this.handleScaleChange)
    this.viewerContainer.addEventListener('mouseup', this.handleSelectionEvent)
    this.viewerContainer.addEventListener('keyup', this.handleSelectionEvent)
    this.viewerContainer.addEventListener('click', this.handleBackgroundClick)
    this.eventBus = eventBus
    this.linkService = linkService
    this.viewer = viewer
    if (typeof ResizeObserver === 'function') {
      this.resizeObserver = new ResizeObserver(this.handleResize)
      this.resizeObserver.observe(this.viewerContainer)
    }
    this.applyPreferences(this.preferences)
  }

  async open(source: ReaderBookSource): Promise<void> {
    await this.initPromise
    const { viewer, linkService, modules } = this
    if (!viewer || !linkService || !modules) throw new Error(NOT_MOUNTED)
    const generation = this.generation
    this.dropAnnotations()
    this.tocCache = []
    this.lastLocator = null
    this.rawTextCache.clear()
    this.notDrawable.clear()
    await this.closeDocument()

    const params = await documentParams(source)
    if (generation !== this.generation) return
    // An indexer's hidden reader only reads text and the outline: it draws no pages.
    const textOnly = isHiddenIndexerContainer(this.containerEl)
    const worker = await sharedPdfWorker(modules.lib, textOnly ? 'indexer' : 'reader')
    if (generation !== this.generation) return
    const task = modules.lib.getDocument(worker ? { ...params, worker } : params)
    this.loadingTask = task
    const doc = await task.promise
    if (generation !== this.generation || this.loadingTask !== task) {
      void task.destroy().catch(() => undefined)
      return
    }
    this.pdfDoc = doc
    linkService.setDocument(doc, null)
    if (!textOnly) {
      viewer.setDocument(doc)
      await viewer.firstPagePromise
      if (generation !== this.generation || this.pdfDoc !== doc) return
      this.applyPdfZoom()
      viewer.scrollMode = SCROLL_VERTICAL
      viewer.spreadMode = this.preferences.readingMode === 'double' ? SPREAD_ODD : SPREAD_NONE
      this.applyPageBackgrounds()
      this.applyPageTints()
    }

    this.lastLocator = pageLocator(1, doc.numPages)
    this.emit('location', this.lastLocator, 'page:1')
  }

  private async closeDocument(): Promise<void> {
    const task = this.loadingTask
    this.loadingTask = null
    const hadDoc = !!this.pdfDoc
    this.pdfDoc = null
    if (hadDoc) {
      try {
        this.viewer?.setDocument(null as unknown as PDFDocumentProxy)
        this.linkService?.setDocument(null, null)
      } catch {
        /* the viewer lets go of the document either way */
      }
    }
    if (task) {
      try {
        await task.destroy()
      } catch {
        /* a document that cannot be destroyed is dropped anyway */
      }
    }
  }

  destroy(): void {
    this.generation += 1
    this.dropListeners()
    this.dropAnnotations()
    if (this.eventBus) {
      this.eventBus.off('pagechanging', this.handlePageChange)
      this.eventBus.off('pagerendered', this.handlePageRendered)
      this.eventBus.off('textlayerrendered', this.handleTextLayerRendered)
      this.eventBus.off('scalechanging', this.handleScaleChange)
    }
    if (this.viewerContainer) {
      this.viewerContainer.removeEventListener('mouseup', this.handleSelectionEvent)
      this.viewerContainer.removeEventListener('keyup', this.handleSelectionEvent)
      this.viewerContainer.removeEventListener('click', this.handleBackgroundClick)
    }
    this.resizeObserver?.disconnect()
    this.resizeObserver = null
    if (this.resizeRaf) cancelAnimationFrame(this.resizeRaf)
    this.resizeRaf = 0
    for (const id of this.textLayerRafs) cancelAnimationFrame(id)
    this.textLayerRafs.clear()
    void this.closeDocument()
    this.abort?.abort()
    this.abort = null
    this.wrapperEl?.remove()
    this.containerEl = null
    this.wrapperEl = null
    this.viewerContainer = null
    this.viewerEl = null
    this.initPromise = null
    this.eventBus = null
    this.linkService = null
    this.viewer = null
    this.modules = null
    this.mounted = false
    this.tocCache = []
    this.lastLocator = null
    this.rawTextCache.clear()
    this.notDrawable.clear()
    this.preferences = defaultPreferences()
  }

  // ---- location ----------------------------------------------------------

  getPageCount(): number {
    return this.pdfDoc?.numPages ?? 0
  }

  getCurrentLocator(): ReaderLocator {
    return this.lastLocator ?? pageLocator(1, this.getPageCount())
  }

  async goTo(locator: ReaderLocator): Promise<void> {
    await this.initPromise
    if (!this.viewer) throw new Error(NOT_MOUNTED)
    const page = (locator?.payload as { page?: unknown } | undefined)?.page
    if (!isFiniteNumber(page)) return
    const count = this.getPageCount()
    const target = this.pdfDoc ? Math.min(Math.max(1, Math.round(page)), count) : Math.round(page)
    this.viewer.currentPageNumber = target
  }

  async goLeft(): Promise<void> {
    await this.initPromise
    this.viewer?.previousPage()
  }

  async goRight(): Promise<void> {
    await this.initPromise
    this.viewer?.nextPage()
  }

  private handlePageChange = (evt: { pageNumber?: number }) => {
    const page = isFiniteNumber(evt?.pageNumber) ? evt.pageNumber : 1
    this.lastLocator = pageLocator(page, this.getPageCount())
    this.emit('location', this.lastLocator, `page:${page}`)
  }

  async getToc(): Promise<ReaderTocItem[]> {
    if (this.tocCache.length > 0) return this.tocCache
    const doc = this.pdfDoc
    if (!doc) return []
    try {
      const items = await walkOutline(doc, (page) => pageLocator(page, doc.numPages))
      if (doc === this.pdfDoc) this.tocCache = items
      return items
    } catch {
      return []
    }
  }

  // ---- page text ---------------------------------------------------------

  async extractPageText(pageNumber: number): Promise<string> {
    const cached = this.rawTextCache.get(pageNumber)
    if (cached !== undefined) return cached
    const doc = this.pdfDoc
    if (!doc) return ''
    let text = ''
    try {
      const page = await doc.getPage(pageNumber)
      text = (await readTextItems(page)).join(' ').replace(/\s+/g, ' ').trim()
    } catch {
      text = ''
    }
    if (doc === this.pdfDoc) this.rawTextCache.set(pageNumber, text)
    return text
  }

  // ---- selection ---------------------------------------------------------

  private pageElement(page: number): HTMLElement | null {
    const view = this.viewer?.getPageView(page - 1) as { div?: HTMLElement } | undefined
    return view?.div ?? null
  }

  private relativeToContainer(box: { left: number; top: number; width: number; height: number }): ViewportRect {
    const host = (this.containerEl ?? this.viewerContainer)?.getBoundingClientRect()
    if (!host) return { x: box.left, y: box.top, width: box.width, height: box.height }
    return {
      x: clampInto(box.left - host.left, host.width),
      y: clampInto(box.top - host.top, host.height),
      width: box.width,
      height: box.height,
    }
  }

  private handleSelectionEvent = () => {
    this.emit('selection', this.readSelection())
  }

  private readSelection(): ReaderSelection | null {
    const sel = this.viewerContainer?.ownerDocument.getSelection()
    if (!sel || sel.rangeCount === 0) return null
    const range = sel.getRangeAt(0)
    if (!range || range.collapsed) return null
    const text = sel.toString().trim()
    if (!text) return null
    const anchor = range.commonAncestorContainer
    const start = anchor.nodeType === Node.ELEMENT_NODE ? (anchor as Element) : anchor.parentElement
    const pageEl = start?.closest<HTMLElement>('[data-page-number]')
    if (!pageEl || !this.viewerEl?.contains(pageEl)) return null
    const rawPage = pageEl.dataset.pageNumber ?? ''
    if (!/^\s*\d+\s*$/.test(rawPage)) return null
    const page = Number.parseInt(rawPage, 10)

    const textLayer = pageEl.querySelector<HTMLElement>('.textLayer')
    const layerBox = textLayer?.getBoundingClientRect()
    const hasTextLayer = !!layerBox && layerBox.width > 0 && layerBox.height > 0
    const base = hasTextLayer ? (layerBox as DOMRect) : pageEl.getBoundingClientRect()
    const clientBoxes = Array.from(range.getClientRects())
    const boxes = clientBoxes.length > 0 ? clientBoxes : [range.getBoundingClientRect()]
    const rects = normalizeClientBoxes(boxes, base)
    const rectBase: RectBase = hasTextLayer ? 'textLayer' : 'page'

    const first = clientBoxes.find((b) => b.width > 0 && b.height > 0) ?? clientBoxes[0] ?? range.getBoundingClientRect()
    const locator: PdfLocator = { v: 1, format: 'pdf', payload: { page, totalPages: this.getPageCount(), rects, rectBase } }
    return {
      range: { start: locator, end: locator },
      text,
      chapterKey: `page:${page}`,
      viewportRect: this.relativeToContainer(first),
    }
  }

  clearSelection(): void {
    const sel = this.viewerContainer?.ownerDocument.getSelection()
    if (sel && sel.rangeCount > 0 && sel.anchorNode && this.viewerContainer?.contains(sel.anchorNode)) sel.removeAllRanges()
    this.emit('selection', null)
  }

  // ---- annotations -------------------------------------------------------

  async addAnnotation(annotation: EngineAnnotation): Promise<void> {
    for (const page of this.annotations.add(annotation)) this.renderPageAnnotations(page)
  }

  async removeAnnotation(id: string): Promise<void> {
    const page = this.annotations.remove(id)
    if (page !== null) this.renderPageAnnotations(page)
  }

  private dropAnnotations() {
    for (const layer of this.overlayByPage.values()) layer.remove()
    for (const tint of this.pageTintByPage.values()) tint.remove()
    this.annotations.clear()
    this.overlayByPage.clear()
    this.pageTintByPage.clear()
  }

  private annotationLayer(page: number, pageEl: HTMLElement): HTMLDivElement {
    let layer = this.overlayByPage.get(page)
    if (layer && layer.parentElement === pageEl) return layer
    layer = document.createElement('div')
    layer.className = 'tolvan-pdf-annotations'
    Object.assign(layer.style, { position: 'absolute', left: '0', top: '0', pointerEvents: 'none', zIndex: '5', transformOrigin: '0 0' })
    pageEl.appendChild(layer)
    this.overlayByPage.set(page, layer)
    return layer
  }

  private renderPageAnnotations(page: number): void {
    const pageEl = this.pageElement(page)
    if (!pageEl || !pageEl.isConnected) return
    const layer = this.annotationLayer(page, pageEl)
    const items = this.annotations.onPage(page)
    if (items.length === 0) {
      layer.replaceChildren()
      return
    }
    const view = this.viewer?.getPageView(page - 1) as { viewport?: unknown } | undefined
    if (view?.viewport && this.modules) {
      this.modules.lib.setLayerDimensions(layer, view.viewport as Parameters<PdfModules['lib']['setLayerDimensions']>[1])
    } else {
      layer.style.width = '100%'
      layer.style.height = '100%'
      layer.removeAttribute('data-main-rotation')
    }
    const rotation = pageEl.querySelector('.textLayer')?.getAttribute('data-main-rotation')
    if (rotation != null) layer.setAttribute('data-main-rotation', rotation)
    const layerWidth = layer.clientWidth
    const layerHeight = layer.clientHeight
    if (!layerWidth || !layerHeight) return

    const boxes: HTMLElement[] = []
    for (const item of items) {
      const rects = this.getNormalizedRectsForRender(pageEl, layer, item)
      if (!rects) return
      const bg = item.palette?.highlightBgHex8 || '#FFE58F'
      const line = item.palette?.underlineHex6 || bg
      const kind = String(item.style?.kind ?? 'highlight')
      const lineOnly = LINE_ONLY_KINDS.has(kind)
      const withLine = lineOnly || kind === 'hybrid'
      for (const r of rects) {
        const h = r.height * layerHeight
        const box = document.createElement('div')
        box.dataset.annotationId = item.id
        Object.assign(box.style, {
          position: 'absolute',
          left: `${r.x * 100}%`,
          top: `${r.y * 100}%`,
          width: `${r.width * 100}%`,
          height: `${r.height * 100}%`,
          pointerEvents: 'auto',
          cursor: 'pointer',
          transform: `translate(${-Math.min(3, Math.max(0.75, 0.075 * h))}px, ${-Math.min(4, Math.max(1, 0.075 * h))}px)`,
          background: lineOnly ? 'transparent' : bg,
          opacity: lineOnly ? '1' : '0.35',
          borderRadius: lineOnly ? '0' : '3px',
        })
        if (withLine) {
          const stroke = document.createElement('div')
          Object.assign(stroke.style, {
            position: 'absolute',
            left: '0',
            bottom: '0',
            width: '100%',
            height: '2px',
            background: line,
            opacity: '0.9',
            pointerEvents: 'none',
            borderRadius: lineOnly ? '0' : '1px',
          })
          box.appendChild(stroke)
        }
        box.addEventListener('click', this.handleAnnotationClick)
        box.addEventListener('pointerenter', this.handleAnnotationHover)
        box.addEventListener('pointermove', this.handleAnnotationHover)
        box.addEventListener('pointerleave', this.handleAnnotationLeave)
        boxes.push(box)
      }
    }
    layer.replaceChildren(...boxes)
  }

  /** The stored rectangles of an annotation on this layer, merged per line; null when the boxes have no size yet. */
  private getNormalizedRectsForRender(pageEl: HTMLElement, layer: HTMLElement, item: StoredAnnotation): Rect[] | null {
    const baseEl = item.rectBase === 'page' ? pageEl : pageEl.querySelector<HTMLElement>('.textLayer')
    const base = baseEl?.getBoundingClientRect()
    if (!base || !(base.width > 0) || !(base.height > 0)) return null
    const pageBox = pageEl.getBoundingClientRect()
    const originX = pageBox.left + pageEl.clientLeft
    const originY = pageBox.top + pageEl.clientTop
    const layerWidth = layer.clientWidth || pageEl.clientWidth
    const layerHeight = layer.clientHeight || pageEl.clientHeight
    if (!layerWidth || !layerHeight) return null
    const transform = getComputedStyle(layer).transform
    const inverse = transform && transform !== 'none' ? new DOMMatrix(transform).inverse() : null
    const normalized: Rect[] = item.rects.map((r) => {
      const x0 = base.left + r.x * base.width - originX
      const y0 = base.top + r.y * base.height - originY
      const x1 = x0 + r.width * base.width
      const y1 = y0 + r.height * base.height
      let xs = [x0, x1]
      let ys = [y0, y1]
      if (inverse) {
        const corners = [
          inverse.transformPoint({ x: x0, y: y0 }),
          inverse.transformPoint({ x: x1, y: y0 }),
          inverse.transformPoint({ x: x0, y: y1 }),
          inverse.transformPoint({ x: x1, y: y1 }),
        ]
        xs = corners.map((p) => p.x)
        ys = corners.map((p) => p.y)
      }
      const left = Math.min(...xs)
      const top = Math.min(...ys)
      return {
        x: left / layerWidth,
        y: top / layerHeight,
        width: (Math.max(...xs) - left) / layerWidth,
        height: (Math.max(...ys) - top) / layerHeight,
      }
    })
    const pixels = clampNormalizedRects(normalized).map((r) => ({
      x: r.x * layerWidth,
      y: r.y * layerHeight,
      width: r.width * layerWidth,
      height: r.height * layerHeight,
    }))
    return layoutLayerRects(pixels, layerWidth, layerHeight)
  }

  private pointerFor(box: HTMLElement): AnnotationPointer | null {
    const id = box.dataset.annotationId
    if (!id) return null
    return { id, text: '', viewportRect: this.relativeToContainer(box.getBoundingClientRect()) }
  }

  private handleAnnotationClick = (event: Event) => {
    event.stopPropagation()
    const pointer = this.pointerFor(event.currentTarget as HTMLElement)
    if (pointer) this.emit('annotationClick', pointer)
  }

  /** A click on the pages outside any highlight dismisses the active one. */
  private handleBackgroundClick = () => {
    this.emit('annotationClick', null)
  }

  private handleAnnotationHover = (event: Event) => {
    this.emit('annotationHover', this.pointerFor(event.currentTarget as HTMLElement))
  }

  private handleAnnotationLeave = () => {
    this.emit('annotationHover', null)
  }

  // ---- page events -------------------------------------------------------

  private handlePageRendered = (evt: { pageNumber?: number; error?: unknown }) => {
    const page = evt?.pageNumber
    if (!isFiniteNumber(page)) return
    if (evt.error) this.notDrawable.add(page)
    this.showPageNotice(page)
    this.renderPageAnnotations(page)
    this.applyPageBackgrounds(page)
    this.applyPageTint(page)
  }

  private handleTextLayerRendered = (evt: { pageNumber?: number; error?: unknown }) => {
    const page = evt?.pageNumber
    if (!isFiniteNumber(page)) return
    // The renderer draws what it read before a stream passed the worker's
    // limit and calls the picture done; the text layer reports the failure.
    if (String((evt.error as { message?: unknown } | undefined)?.message ?? '').includes(STREAM_LIMIT_ERROR)) {
      this.notDrawable.add(page)
      this.showPageNotice(page)
    }
    const id = requestAnimationFrame(() => {
      this.textLayerRafs.delete(id)
      this.renderPageAnnotations(page)
    })
    this.textLayerRafs.add(id)
  }

  private handleScaleChange = () => {
    for (const page of this.annotations.pages()) this.renderPageAnnotations(page)
  }

  private handleResize = () => {
    if (this.preferences.pdfZoom !== null || this.resizeRaf) return
    this.resizeRaf = requestAnimationFrame(() => {
      this.resizeRaf = 0
      if (this.viewer && this.pdfDoc && this.preferences.pdfZoom === null) this.viewer.currentScaleValue = 'page-width'
    })
  }

  /**
   * A page the renderer could not draw (its content is damaged, or decodes
   * past the worker's limits) says so in place of its picture; the other
   * pages read as usual.
   */
  private showPageNotice(page: number): void {
    const pageEl = this.pageElement(page)
    if (!pageEl || !this.notDrawable.has(page)) return
    let notice = pageEl.querySelector<HTMLElement>(':scope > .tolvan-pdf-page-notice')
    if (!notice) {
      notice = document.createElement('div')
      notice.className = 'tolvan-pdf-page-notice'
      notice.dataset.testid = 'pdf-page-not-drawable'
      Object.assign(notice.style, {
        position: 'absolute',
        inset: '0',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: '24px',
        textAlign: 'center',
        font: '14px/1.5 system-ui, sans-serif',
        color: getReadingTheme(this.preferences.theme, 'pdf').text,
        zIndex: '6',
      })
      pageEl.appendChild(notice)
    }
    notice.textContent = this.containerEl?.dataset.pageNotDrawable || PAGE_NOT_DRAWABLE
  }

  // ---- preferences -------------------------------------------------------

  applyPreferences(preferences: ReaderPreferences): void {
    this.preferences = preferences ?? defaultPreferences()
    const theme = getReadingTheme(this.preferences.theme, 'pdf')
    if (this.viewerContainer) this.viewerContainer.style.background = theme.bg
    this.viewerEl?.style.setProperty('--page-bg-color', theme.bg)
    if (!this.viewer) return
    this.applyPdfZoom()
    this.viewer.spreadMode = this.preferences.readingMode === 'double' ? SPREAD_ODD : SPREAD_NONE
    this.applyPageBackgrounds()
    this.applyPageTints()
  }

  private applyPdfZoom(): void {
    const viewer = this.viewer
    if (!viewer || !this.pdfDoc) return
    const zoom = this.preferences.pdfZoom
    if (zoom === null || zoom === undefined) viewer.currentScaleValue = 'page-width'
    else if (zoom === 'page-fit') viewer.currentScaleValue = 'page-fit'
    else if (isFiniteNumber(zoom)) viewer.currentScale = Math.min(PDF_ZOOM_MAX, Math.max(PDF_ZOOM_MIN, zoom))
  }

  private pageElements(only?: number): HTMLElement[] {
    if (only !== undefined) {
      const el = this.pageElement(only)
      return el ? [el] : []
    }
    return Array.from(this.viewerEl?.querySelectorAll<HTMLElement>('.page[data-page-number]') ?? [])
  }

  private applyPageBackgrounds(page?: number): void {
    const bg = getReadingTheme(this.preferences.theme, 'pdf').bg
    for (const el of this.pageElements(page)) el.style.backgroundColor = bg
  }

  private getTintConfig(): TintConfig {
    const theme = getReadingTheme(this.preferences.theme, 'pdf')
    return { color: theme.bg, blendMode: 'multiply', canvasFilter: 'none', opacity: TINTED_THEMES.has(theme.id) ? 1 : 0 }
  }

  private applyPageTint(page: number): void {
    const pageEl = this.pageElement(page)
    if (!pageEl) return
    const config = this.getTintConfig()
    let tint = this.pageTintByPage.get(page)
    if (!tint || tint.parentElement !== pageEl) {
      tint = document.createElement('div')
      tint.className = 'tolvan-pdf-page-tint'
      Object.assign(tint.style, { position: 'absolute', inset: '0', pointerEvents: 'none', zIndex: '0' })
      const textLayer = pageEl.querySelector(':scope > .textLayer')
      const canvasWrapper = pageEl.querySelector(':scope > .canvasWrapper')
      if (textLayer) pageEl.insertBefore(tint, textLayer)
      else if (canvasWrapper) canvasWrapper.after(tint)
      else pageEl.appendChild(tint)
      this.pageTintByPage.set(page, tint)
    }
    tint.style.background = config.color
    tint.style.mixBlendMode = config.blendMode
    tint.style.opacity = String(config.opacity)
    tint.style.display = config.opacity > 0 ? 'block' : 'none'
    const canvasWrapper = pageEl.querySelector<HTMLElement>('.canvasWrapper')
    if (canvasWrapper) canvasWrapper.style.filter = config.canvasFilter
  }

  private applyPageTints(): void {
    for (const el of this.pageElements()) {
      const raw = el.dataset.pageNumber ?? ''
      if (/^\d+$/.test(raw)) this.applyPageTint(Number.parseInt(raw, 10))
    }
  }
}

export function createPdfEngine(): PdfEngine {
  return new PdfEngine()
}
