// A dragged screen rectangle over the reader, made into an image. A PDF page is
// cropped from its canvas; an EPUB view is drawn by the HTML-to-canvas library,
// loaded on first use. The library clones the section document into a frame
// inside that document, so the clone stays under the book's own policy and
// sandbox; every picture it would fetch itself is refused unless it comes from
// the book (blob: and data: URLs), and the container fallback skips frames.
import type { ImageAttachment } from '../imageAttachment'
import { attachmentFromCanvas } from './prepareImage'
import { bestFrame, canvasCrop, frameRegion, type Rect } from './imageRules'

export interface CaptureSources {
  format: 'epub' | 'pdf'
  container: HTMLElement
  /** The reader's page, for a PDF. */
  page: number | null
  /** The section documents the EPUB view shows. */
  sectionDocuments: () => Document[]
  pageLabel: (page: number) => string
  viewLabel: string
}

type Html2Canvas = (typeof import('html2canvas-pro'))['default']
let loading: Promise<Html2Canvas> | null = null

function loadHtml2Canvas(): Promise<Html2Canvas> {
  loading ??= import('html2canvas-pro').then((m) => m.default).catch((err) => {
    loading = null
    throw err
  })
  return loading
}

const boxOf = (el: Element): Rect => {
  const r = el.getBoundingClientRect()
  return { x: r.left, y: r.top, width: r.width, height: r.height }
}

/** Only the book's own pictures: anything else is refused before a request is made. */
async function bookPicturesOnly(src: string): Promise<boolean> {
  if (/^\s*(blob|data):/i.test(src)) return true
  throw new Error('outside_book_resource')
}

function cropCanvas(source: HTMLCanvasElement, crop: { sx: number; sy: number; sw: number; sh: number }): HTMLCanvasElement {
  const out = document.createElement('canvas')
  out.width = crop.sw
  out.height = crop.sh
  const ctx = out.getContext('2d')
  if (!ctx) throw new Error('canvas_context_missing')
  ctx.drawImage(source, crop.sx, crop.sy, crop.sw, crop.sh, 0, 0, crop.sw, crop.sh)
  return out
}

function pageCanvas(container: HTMLElement, page: number): HTMLCanvasElement | null {
  const pageEl = container.querySelector(`.page[data-page-number="${Math.trunc(page)}"]`)
  if (!pageEl) return null
  return pageEl.querySelector<HTMLCanvasElement>('.canvasWrapper canvas') ?? pageEl.querySelector<HTMLCanvasElement>('canvas')
}

function capturePdf(rect: Rect, src: CaptureSources): ImageAttachment | null {
  const page = src.page && src.page > 0 ? Math.trunc(src.page) : 1
  const canvas = pageCanvas(src.container, page)
  if (!canvas) return null
  const crop = canvasCrop(rect, boxOf(canvas), { width: canvas.width, height: canvas.height })
  if (!crop) return null
  return attachmentFromCanvas(cropCanvas(canvas, crop), 'reader_page', src.pageLabel(page), page)
}

async function captureEpub(rect: Rect, src: CaptureSources): Promise<ImageAttachment | null> {
  const docs = src.sectionDocuments()
  const frames = docs.map((d) => d.defaultView?.frameElement ?? null)
  const boxes = frames.map((f) => (f ? boxOf(f) : { x: 0, y: 0, width: 0, height: 0 }))
  const html2canvas = await loadHtml2Canvas()
  if (!docs.length) return captureContainer(rect, src, html2canvas)
  const i = bestFrame(rect, boxes)
  if (i < 0) return null
  const doc = docs[i]
  const win = doc.defaultView
  if (!win) return null
  const region = frameRegion(rect, boxes[i], { x: win.scrollX, y: win.scrollY })
  if (!region) return null
  const canvas = await html2canvas(doc.documentElement, {
    backgroundColor: null,
    useCORS: true,
    logging: false,
    imageTimeout: 10000,
    scale: win.devicePixelRatio || window.devicePixelRatio || 1,
    x: region.x,
    y: region.y,
    width: region.width,
    height: region.height,
    windowWidth: win.innerWidth || boxes[i].width,
    windowHeight: win.innerHeight || boxes[i].height,
    customIsSameOrigin: bookPicturesOnly,
    ...(doc.body ? {} : { iframeContainer: doc.documentElement }),
  })
  return attachmentFromCanvas(canvas, 'reader_view', src.viewLabel)
}

/** No section shown: the container as the page draws it, without any frame, cropped to the rectangle. */
async function captureContainer(rect: Rect, src: CaptureSources, html2canvas: Html2Canvas): Promise<ImageAttachment | null> {
  const box = boxOf(src.container)
  const canvas = await html2canvas(src.container, {
    backgroundColor: null,
    logging: false,
    scale: window.devicePixelRatio || 1,
    ignoreElements: (el) => el.tagName === 'IFRAME',
    customIsSameOrigin: bookPicturesOnly,
  })
  const crop = canvasCrop(rect, box, { width: canvas.width, height: canvas.height })
  if (!crop) return null
  return attachmentFromCanvas(cropCanvas(canvas, crop), 'reader_view', src.viewLabel)
}

/** The image of a screen rectangle over the reader; null when the rectangle holds none. */
export async function captureRegion(rect: Rect, src: CaptureSources): Promise<ImageAttachment | null> {
  return src.format === 'pdf' ? capturePdf(rect, src) : captureEpub(rect, src)
}
