// Loads the PDF renderer and its viewer once, and the settings every document
// is opened with. The worker and the data files are the front end's own
// static files; nothing is fetched from elsewhere.
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url'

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

function dataUrl(folder: string): string {
  return new URL(`pdfjs/${folder}/`, document.baseURI).href
}

const isHttpUrl = (url: string) => /^https?:/i.test(new URL(url, document.baseURI).protocol)

/**
 * Parameters of a document: its bytes or URL, the data folders of the front
 * end, and the safe settings (no evaluated code, no XFA forms).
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
  }
  if ('bytes' in source) {
    const data = source.bytes instanceof Uint8Array ? source.bytes : new Uint8Array(source.bytes)
    return { ...common, data }
  }
  if (isHttpUrl(source.filePath)) return { ...common, url: source.filePath }
  // The desktop program's asset protocol is not http(s): fetch the bytes ourselves.
  const res = await fetch(source.filePath)
  if (!res.ok) throw new Error(`pdf_fetch_failed: HTTP ${res.status}`)
  return { ...common, data: new Uint8Array(await res.arrayBuffer()) }
}
