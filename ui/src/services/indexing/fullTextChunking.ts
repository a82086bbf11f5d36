// How the full-text indexer cuts book text into chunks: whitespace collapsing,
// the grouping of EPUB blocks, the sentence-aware splitting of PDF pages and
// the chapter titles that go with each chunk.

/** Blocks joined into one EPUB chunk: at most this many … */
export const EPUB_CHUNK_MAX_BLOCKS = 6
/** … and at most this many characters (a longer single block stays whole). */
export const EPUB_CHUNK_MAX_CHARS = 900
/** A block element counts when its collapsed text has at least this many characters. */
export const EPUB_BLOCK_MIN_CHARS = 6
/** Fallback blocks (bare text nodes) need at least this many characters. */
export const EPUB_TEXT_NODE_MIN_CHARS = 3
/** The elements whose text forms EPUB blocks. */
export const EPUB_BLOCK_SELECTOR = 'p,li,blockquote,pre,h1,h2,h3,h4,h5,h6'

/**
 * The block elements of a section document in document order. A block inside
 * another block (a paragraph in a quotation or a list item) is part of the
 * outer block's text already; taken again it would index the same words twice
 * and a search would list them twice.
 */
export function epubBlockElements(doc: Document): Element[] {
  return Array.from(doc.querySelectorAll(EPUB_BLOCK_SELECTOR)).filter(
    (el) => !el.parentElement?.closest(EPUB_BLOCK_SELECTOR),
  )
}

/** PDF page pieces: longest piece, the least distance of a sentence cut, overlap. */
export const PDF_PIECE_MAX = 900
export const PDF_PIECE_MIN = 320
export const PDF_PIECE_OVERLAP = 120
/** Pages and pieces shorter than this carry no searchable text. */
export const PDF_MIN_CHARS = 12

const BREAK_MARKS = ['。', '！', '？', '. ', '! ', '? ', '; ']

/** Every run of white space (line breaks included) becomes one space; the ends are trimmed. */
export function collapseWhitespace(text: string): string {
  return text.replace(/\s+/g, ' ').trim()
}

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff
const isLowSurrogate = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff

/**
 * The position moved back by one when it falls between the two halves of a
 * surrogate pair, so that a cut there keeps the character whole; positions
 * at or before `floor` stay where they are.
 */
export function codePointBoundary(text: string, at: number, floor = 0): number {
  if (at <= floor || at >= text.length) return at
  return isHighSurrogate(text.charCodeAt(at - 1)) && isLowSurrogate(text.charCodeAt(at)) ? at - 1 : at
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g

/**
 * The text with each half of a surrogate pair that has no other half (the
 * back end reads UTF-8, which cannot hold one) replaced by `by`, U+FFFD
 * unless given: one code unit for one, so positions in the text stay the
 * same.
 */
export function replaceLoneSurrogates(text: string, by = '\uFFFD'): string {
  return text.replace(LONE_SURROGATE, by)
}

/**
 * Cuts a text into pieces of at most `max` characters that overlap by
 * `overlap`; a piece ends after a sentence mark when one lies at least `min`
 * characters into the window. Characters are UTF-16 code units, but no cut
 * falls inside a surrogate pair: such a piece ends, or the next one starts,
 * one unit earlier.
 */
export function splitText(raw: string, max: number, min: number, overlap: number): string[] {
  const text = collapseWhitespace(raw)
  const pieces: string[] = []
  let r = 0
  while (r < text.length) {
    const i = codePointBoundary(text, Math.min(text.length, r + max), r + 1)
    let end = i
    if (i < text.length) {
      const window = text.slice(r, i)
      let w = -1
      for (const mark of BREAK_MARKS) w = Math.max(w, window.lastIndexOf(mark))
      if (w >= min && w > 0) end = r + w + 1
    }
    const piece = text.slice(r, end).trim()
    if (piece) pieces.push(piece)
    if (end >= text.length) break
    const next = codePointBoundary(text, end - overlap)
    r = next > r ? next : end
  }
  return pieces
}

/** The pieces of one PDF page worth indexing (none for a page under 12 characters). */
export function splitPdfPage(text: string): string[] {
  const collapsed = collapseWhitespace(text)
  if (collapsed.length < PDF_MIN_CHARS) return []
  return splitText(collapsed, PDF_PIECE_MAX, PDF_PIECE_MIN, PDF_PIECE_OVERLAP).filter((p) => p.length >= PDF_MIN_CHARS)
}

export interface LocatedBlock {
  text: string
  cfi: string
}

export interface BlockChunk {
  cfi: string
  text: string
}

/** Groups consecutive blocks of one section into chunks; the first block's location names the chunk. */
export function groupBlocks(blocks: LocatedBlock[]): BlockChunk[] {
  const chunks: BlockChunk[] = []
  let open: { cfi: string; text: string; count: number } | null = null
  const close = () => {
    if (open && open.text.trim()) chunks.push({ cfi: open.cfi, text: open.text })
    open = null
  }
  for (const b of blocks) {
    if (open && open.count < EPUB_CHUNK_MAX_BLOCKS && open.text.length + 1 + b.text.length <= EPUB_CHUNK_MAX_CHARS) {
      open.text += '\n' + b.text
      open.count += 1
      continue
    }
    close()
    open = { cfi: b.cfi, text: b.text, count: 1 }
  }
  close()
  return chunks
}

/** An href without its fragment, URI-decoded (undecoded when decoding fails). */
export function normalizeHref(href: string): string {
  const base = href.split('#')[0]
  try {
    return decodeURIComponent(base)
  } catch {
    return base
  }
}

export interface TocLike {
  id?: string | null
  label?: string | null
  href?: string | null
  target?: { payload?: Record<string, unknown> } | null
}

/** Table-of-contents labels by normalised href and id; a later entry wins. */
export function buildLabelMap(toc: TocLike[]): Map<string, string> {
  const map = new Map<string, string>()
  for (const item of toc) {
    const label = typeof item.label === 'string' ? item.label : ''
    if (typeof item.href === 'string' && item.href) map.set(normalizeHref(item.href), label)
    if (typeof item.id === 'string' && item.id) map.set(normalizeHref(item.id), label)
  }
  return map
}

/** The chapter key of an EPUB section: its href as reported, else "section:" and the spine index. */
export function epubChapterKey(href: string | null | undefined, index: number): string {
  return typeof href === 'string' && href.trim() ? href : `section:${index}`
}

/** The file name of a chapter key without its HTML ending; null for empty or "section:" keys. */
export function fileTitleFromKey(key: string): string | null {
  if (!key || key.startsWith('section:')) return null
  const last = key.split(/[/\\]/).pop() ?? ''
  const name = last.replace(/\.(xhtml|html|htm)$/i, '').trim()
  return name || null
}

/**
 * Title of an EPUB section: its contents label, else its first heading, else
 * the file name of its key.
 */
export function epubChapterTitle(labels: Map<string, string>, href: string | null | undefined, key: string, firstHeading: string): string | null {
  const label = typeof href === 'string' ? labels.get(normalizeHref(href)) : undefined
  if (label && label.trim()) return label
  const heading = collapseWhitespace(firstHeading)
  if (heading) return heading
  return fileTitleFromKey(key)
}

/** Contents entries with a page, sorted by page, for the titles of PDF pages. */
export function pdfPageLabels(toc: TocLike[]): { page: number; label: string }[] {
  const out: { page: number; label: string }[] = []
  for (const item of toc) {
    const page = item.target?.payload?.page
    const label = collapseWhitespace(typeof item.label === 'string' ? item.label : '')
    if (typeof page === 'number' && Number.isFinite(page) && label) out.push({ page, label })
  }
  return out.sort((a, b) => a.page - b.page)
}

/** The label of the last contents entry at or before the page. */
export function pdfChapterTitle(labels: { page: number; label: string }[], page: number): string | null {
  let title: string | null = null
  for (const l of labels) {
    if (l.page <= page) title = l.label
    else break
  }
  return title
}
