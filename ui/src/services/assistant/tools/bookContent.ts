// Raw book text for the assistant tools: chapters and page ranges read in a
// hidden reader that is torn down after every call.
import { buildLabelMap, collapseWhitespace, epubChapterKey, epubChapterTitle, normalizeHref, type TocLike } from '../../indexing/fullTextChunking'
import {
  OPEN_TIMEOUT_MS,
  sectionDocument,
  withHiddenEngine,
  withTimeout,
  type EpubTextEngine,
  type PdfTextEngine,
} from '../../indexing/hiddenReader'

export interface BookContentDeps {
  listBooks(): Promise<{ id: string; format: string }[]>
  getBookOpenUrl(bookId: string): Promise<string>
  createEpubEngine(): Promise<unknown>
  createPdfEngine(): Promise<unknown>
}

type Engine = { mount(el: HTMLElement): void; destroy(): void | Promise<void>; open(s: { bookId: string; filePath: string }): Promise<void> }

async function withAgentEngine<T>(size: { width: number; height: number }, create: () => Promise<unknown>, body: (e: Engine) => Promise<T>): Promise<T> {
  if (typeof document === 'undefined' || !document.body) throw new Error('document_not_available')
  return withHiddenEngine(size, async () => (await create()) as Engine, body, undefined as never, 'agent')
}

/**
 * The engine that reads a book follows the library's format; the model's
 * `format` only counts for a book the library does not list.
 */
async function bookFormat(deps: BookContentDeps, bookId: string, given: unknown): Promise<'epub' | 'pdf'> {
  let format = ''
  try {
    format = (await deps.listBooks()).find((b) => b.id === bookId)?.format ?? ''
  } catch {
    format = ''
  }
  if (!format && typeof given === 'string') format = given
  format ||= 'epub'
  if (format !== 'epub' && format !== 'pdf') throw new Error(`unsupported_book_format:${format}`)
  return format
}

function cutMax(text: string, max: number): { text: string; cut: boolean } {
  return text.length > max ? { text: `${text.slice(0, max - 1)}…`, cut: true } : { text, cut: false }
}

const clamp = (v: unknown, def: number, lo: number, hi: number) => {
  const n = typeof v === 'number' && Number.isFinite(v) ? Math.floor(v) : def
  return Math.min(hi, Math.max(lo, n))
}

async function openPdf(deps: BookContentDeps, bookId: string, body: (e: PdfTextEngine & { getPageCount(): number; extractPageText(p: number): Promise<string> }) => Promise<unknown>) {
  return withAgentEngine({ width: 920, height: 720 }, deps.createPdfEngine, async (raw) => {
    const engine = raw as unknown as PdfTextEngine
    await withTimeout(engine.open({ bookId, filePath: await deps.getBookOpenUrl(bookId) }), OPEN_TIMEOUT_MS, 'book_open_timeout')
    if (typeof engine.extractPageText !== 'function' || typeof engine.getPageCount !== 'function') throw new Error('pdf_extract_not_supported')
    return body(engine as never)
  })
}

async function openEpub(deps: BookContentDeps, bookId: string, body: (e: EpubTextEngine, labels: Map<string, string>) => Promise<unknown>) {
  return withAgentEngine({ width: 900, height: 700 }, deps.createEpubEngine, async (raw) => {
    const engine = raw as unknown as EpubTextEngine
    await withTimeout(engine.open({ bookId, filePath: await deps.getBookOpenUrl(bookId) }), OPEN_TIMEOUT_MS, 'book_open_timeout')
    if (typeof engine.getSectionCount !== 'function' || typeof engine.waitForDocument !== 'function') throw new Error('epub_sections_not_supported')
    let toc: TocLike[] = []
    try {
      toc = await engine.getToc()
    } catch {
      toc = []
    }
    return body(engine, buildLabelMap(toc))
  })
}

async function readSection(engine: EpubTextEngine, index: number, labels: Map<string, string>) {
  const doc = await sectionDocument(engine, index)
  const href = engine.getSectionHref(index)
  const chapterKey = epubChapterKey(href, index)
  const heading = doc?.querySelector('h1,h2,h3,h4,h5,h6')?.textContent ?? ''
  return {
    chapterKey,
    chapterTitle: epubChapterTitle(labels, href, chapterKey, heading),
    text: collapseWhitespace(doc?.body?.textContent ?? ''),
  }
}

export async function readPageRangeContent(
  deps: BookContentDeps,
  a: { bookId: string; format?: string; startPage: number; endPage: number; maxItems?: number; maxCharsPerItem?: number },
) {
  const format = await bookFormat(deps, a.bookId, a.format)
  const maxItems = clamp(a.maxItems, 12, 1, 50)
  const maxChars = clamp(a.maxCharsPerItem, 6000, 200, 20000)
  const p1 = Math.max(1, Math.floor(a.startPage))
  const p2 = Math.max(1, Math.floor(a.endPage))
  let lo = Math.min(p1, p2)
  let hi = Math.max(p1, p2)
  if (format === 'pdf') {
    return openPdf(deps, a.bookId, async (engine) => {
      const count = engine.getPageCount()
      if (count > 0) {
        lo = Math.min(lo, count)
        hi = Math.min(hi, count)
      }
      const pages: { page: number; text: string }[] = []
      let truncated = false
      for (let page = lo; page <= hi; page++) {
        if (pages.length >= maxItems) {
          truncated = true
          break
        }
        const cut = cutMax(collapseWhitespace(await engine.extractPageText(page)), maxChars)
        truncated ||= cut.cut
        pages.push({ page, text: cut.text })
      }
      return { format: 'pdf', bookId: a.bookId, startPage: lo, endPage: hi, pages, truncated }
    })
  }
  return openEpub(deps, a.bookId, async (engine, labels) => {
    const count = engine.getSectionCount()
    lo = Math.min(lo, Math.max(1, count))
    hi = Math.min(hi, Math.max(1, count))
    const sections: Record<string, unknown>[] = []
    let truncated = false
    for (let page = lo; page <= hi && page <= count; page++) {
      if (sections.length >= maxItems) {
        truncated = true
        break
      }
      const s = await readSection(engine, page - 1, labels)
      const cut = cutMax(s.text, maxChars)
      truncated ||= cut.cut
      sections.push({ sectionIndex: page - 1, page, chapterKey: s.chapterKey, chapterTitle: s.chapterTitle, text: cut.text })
    }
    return {
      format: 'epub', bookId: a.bookId, startPage: lo, endPage: hi, sections, truncated,
      _note: 'For EPUB, page numbers refer to spine section index (1-based), not physical pages.',
    }
  })
}

/** Start and end page of a PDF chapter key ("page:7", or a contents entry's id or label). */
export function pdfChapterPages(toc: TocLike[], key: string, pageCount: number): { start: number; end: number; title: string | null } {
  const entries = toc
    .map((t) => ({ id: typeof t.id === 'string' ? t.id : '', label: collapseWhitespace(typeof t.label === 'string' ? t.label : ''), page: t.target?.payload?.page }))
    .filter((t): t is { id: string; label: string; page: number } => typeof t.page === 'number' && Number.isFinite(t.page) && t.label !== '')
    .sort((x, y) => x.page - y.page)
  let start = 0
  let title: string | null = null
  const m = /^page:(\d+)$/.exec(key)
  if (m && Number(m[1]) > 0) start = Number(m[1])
  else {
    const entry = entries.find((e) => e.id === key || e.label === key)
    if (entry) {
      start = entry.page
      title = entry.label
    }
  }
  if (!start) throw new Error('chapter_not_found')
  const last = Math.max(1, pageCount)
  start = Math.min(Math.max(1, start), last)
  const firstOnStart = entries.findIndex((e) => e.page === start)
  const next = firstOnStart >= 0 ? entries[firstOnStart + 1] : undefined
  let end = next && next.page > start ? next.page - 1 : start
  end = Math.min(Math.max(start, end), last)
  return { start, end, title }
}

export async function readChapterContent(
  deps: BookContentDeps,
  a: { bookId: string; format?: string; chapterKey: string; maxPagesOrSections?: number; maxChars?: number },
) {
  const format = await bookFormat(deps, a.bookId, a.format)
  const key = a.chapterKey.trim()
  const maxPages = clamp(a.maxPagesOrSections, 16, 1, 50)
  const maxChars = clamp(a.maxChars, 24000, 500, 80000)
  if (format === 'pdf') {
    return openPdf(deps, a.bookId, async (engine) => {
      let toc: TocLike[] = []
      try {
        toc = await engine.getToc()
      } catch {
        toc = []
      }
      const { start, end, title } = pdfChapterPages(toc, key, engine.getPageCount())
      const pages: { page: number; text: string }[] = []
      let left = maxChars
      let truncated = false
      for (let page = start; page <= end; page++) {
        if (pages.length >= maxPages || left <= 0) {
          truncated = true
          break
        }
        const cut = cutMax(collapseWhitespace(await engine.extractPageText(page)), left)
        truncated ||= cut.cut
        left -= cut.text.length
        pages.push({ page, text: cut.text })
      }
      return { format: 'pdf', bookId: a.bookId, chapterKey: key, chapterTitle: title, pageStart: start, pageEnd: end, pages, truncated }
    })
  }
  return openEpub(deps, a.bookId, async (engine, labels) => {
    const count = engine.getSectionCount()
    const wanted = normalizeHref(key)
    let index = -1
    const m = /^section:(\d+)$/.exec(wanted)
    if (m && Number(m[1]) < count) index = Number(m[1])
    else {
      for (let i = 0; i < count; i++) {
        const href = engine.getSectionHref(i)
        if (href && normalizeHref(href) === wanted) {
          index = i
          break
        }
      }
    }
    if (index < 0) throw new Error('chapter_not_found')
    const s = await readSection(engine, index, labels)
    const cut = cutMax(s.text, maxChars)
    return { format: 'epub', bookId: a.bookId, chapterKey: s.chapterKey, chapterTitle: s.chapterTitle, sectionIndex: index, text: cut.text, truncated: cut.cut }
  })
}
