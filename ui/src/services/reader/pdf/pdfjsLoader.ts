// Loads the PDF renderer and its viewer once, and the settings every document
// is opened with. The worker and the data files are the front end's own
// static files; nothing is fetched from elsewhere.
import workerUrl from './pdfWorker?worker&url'

export type PdfjsLib = typeof import('pdfjs-dist')
export type PdfjsViewer = typeof import('pdfjs-dist/web/pdf_viewer.mjs')
export interface PdfModules {
  lib: PdfjsLib
  viewer: PdfjsViewer
}

let modules: Promise<PdfModules> | null = null

/** The renderer and the viewer components; the viewer reads the renderer from the global scope. */
export function loadPdfModules(): Promise<PdfModules> {
  modules ??= (async () => {
    const lib = await import('pdfjs-dist')
    lib.GlobalWorkerOptions.workerSrc = workerUrl
    const g = globalThis as { pdfjsLib?: unknown }
    g.pdfjsLib ??= lib
    const viewer = await import('pdfjs-dist/web/pdf_viewer.mjs')
    await import('pdfjs-dist/web/pdf_viewer.css')
    return { lib, viewer }
  })().catch((err) => {
    modules = null
    throw err
  })
  return modules
}

export type WorkerKind = 'reader' | 'indexer'
type SharedWorker = InstanceType<PdfjsLib['PDFWorker']>
const workers = new Map<WorkerKind, Promise<SharedWorker | null>>()
let workersUnavailable = false
const WORKER_START_MS = 10_000

/**
 * One long-lived parsing worker per kind, started from the front end's own
 * worker file: the visible reader does not pay a worker start per book, and
 * the indexers' text extraction does not queue behind (or ahead of) page
 * rendering. The worker is handed over as a port once it has said it is
 * ready, so the renderer never wraps it in a blob script. Answers null when
 * no worker starts; the renderer then sets up its own as usual.
 */
export function sharedPdfWorker(lib: PdfjsLib, kind: WorkerKind): Promise<SharedWorker | null> {
  if (workersUnavailable) return Promise.resolve(null)
  const existing = workers.get(kind)
  if (existing) return existing
  const started = new Promise<SharedWorker | null>((resolve) => {
    let port: Worker
    try {
      port = new Worker(workerUrl, { type: 'module', name: `pdf-${kind}` })
    } catch (err) {
      console.warn('[PdfEngine] no shared worker:', err)
      resolve(null)
      return
    }
    const finish = (ready: boolean) => {
      clearTimeout(timer)
      port.removeEventListener('message', onReady)
      port.removeEventListener('error', onError)
      if (!ready) {
        port.terminate()
        resolve(null)
        return
      }
      // The declared parameter types leave out the port that the constructor takes.
      const params = { port, name: `pdf-${kind}` } as unknown as ConstructorParameters<PdfjsLib['PDFWorker']>[0]
      resolve(new lib.PDFWorker(params))
    }
    const onReady = () => finish(true)
    const onError = () => finish(false)
    const timer = setTimeout(onError, WORKER_START_MS)
    port.addEventListener('message', onReady)
    port.addEventListener('error', onError)
  }).then((worker) => {
    if (!worker) {
      workersUnavailable = true
      workers.clear()
    }
    return worker
  })
  workers.set(kind, started)
  return started
}

function dataUrl(folder: string): string {
  return new URL(`pdfjs/${folder}/`, document.baseURI).href
}

const isHttpUrl = (url: string) => /^https?:/i.test(new URL(url, document.baseURI).protocol)

/** The text of the worker's failure when a stream decodes past its limit (scripts/pdfjs-limits.mjs). */
export const STREAM_LIMIT_ERROR = 'zinth_stream_limit'
/** The largest image a page may decode, in pixels (a page scanned at 600 dpi fits); a larger one is left out. */
export const MAX_IMAGE_PIXELS = 2 ** 25
/** Images whose bitmap would be larger than this many bytes are scaled down in the worker. */
export const MAX_IMAGE_CANVAS_BYTES = 2 ** 27
/** The most pixels one page's canvas may have; past it the page is drawn at a lower resolution and scaled. */
export const MAX_CANVAS_PIXELS = 2 ** 24

/**
 * Parameters of a document: its bytes or URL, the data folders of the front
 * end, the safe settings (no evaluated code, no XFA forms) and the bounds on
 * what one page may decode (the worker itself bounds each decoded stream).
 */
export async function documentParams(source: { filePath: string } | { bytes: Uint8Array | ArrayBuffer }) {
  const common = {
    cMapUrl: dataUrl('cmaps'),
    cMapPacked: true,
    standardFontDataUrl: dataUrl('standard_fonts'),
    wasmUrl: dataUrl('wasm'),
    iccUrl: dataUrl('iccs'),
    useSystemFonts: true,
    isEvalSupported: false,
    enableXfa: false,
    // The whole file is at hand: pages are read when shown, not all at open.
    disableAutoFetch: true,
    maxImageSize: MAX_IMAGE_PIXELS,
    canvasMaxAreaInBytes: MAX_IMAGE_CANVAS_BYTES,
  }
  if ('bytes' in source) {
    // The renderer hands its data to the worker, which leaves the buffer empty: send a copy.
    const data = source.bytes instanceof Uint8Array ? source.bytes.slice() : new Uint8Array(source.bytes.slice(0))
    return { ...common, data }
  }
  if (isHttpUrl(source.filePath)) return { ...common, url: source.filePath }
  // The desktop program's asset protocol is not http(s): fetch the bytes ourselves.
  const res = await fetch(source.filePath)
  if (!res.ok) throw new Error(`pdf_fetch_failed: HTTP ${res.status}`)
  return { ...common, data: new Uint8Array(await res.arrayBuffer()) }
}
