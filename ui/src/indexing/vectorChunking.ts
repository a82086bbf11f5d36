// How the vector indexer cuts book text: overlapping EPUB chunks grown from
// blocks with a carried-over tail, PDF page pieces, the text hash, and the
// cleaning of texts for the embedding endpoint and for the upload.
import { EPUB_BLOCK_MIN_CHARS, collapseWhitespace, replaceLoneSurrogates, splitText } from '../services/indexing/fullTextChunking'

/** EPUB chunks: at most this many characters joined … */
export const VECTOR_EPUB_MAX_CHARS = 500
/** … but a chunk shorter than this keeps absorbing the next block. */
export const VECTOR_EPUB_MIN_CHARS = 200
/** Characters of a closed chunk carried into the next one. */
export const VECTOR_EPUB_CARRY_CHARS = 60
/** A block counts when its sanitised text has at least this many characters. */
export const VECTOR_BLOCK_MIN_CHARS = EPUB_BLOCK_MIN_CHARS

/** PDF page pieces: longest piece, least distance of a sentence cut, overlap. */
export const VECTOR_PDF_MAX = 520
export const VECTOR_PDF_MIN = 220
export const VECTOR_PDF_OVERLAP = 80
/** Pages and pieces shorter than this are not embedded. */
export const VECTOR_PDF_MIN_CHARS = 12

/** Longest text sent to the embedding endpoint, in UTF-16 code units. */
export const EMBED_INPUT_MAX = 300

/** A chunk as cut, before embedding. */
export interface VectorChunk {
  bookId: string
  chapterKey: string
  chapterTitle: string | null
  cfi: string | null
  page?: number
  text: string
  charCount: number
  textHash: string
  vector?: number[]
}

/** h = h × 31 + u over the UTF-16 code units, modulo 2^32, in lower-case hex. */
export function textHash(text: string): string {
  let h = 0
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0
  return h.toString(16)
}

const ANY_SURROGATE = /[\uD800-\uDFFF]/g
const CONTROL = /[\u0000-\u001F\u007F]/g

/** Unpaired surrogate code units become spaces; pairs (emoji) stay. */
export function replaceUnpairedSurrogates(text: string): string {
  return replaceLoneSurrogates(text, ' ')
}

/** The text as chunking sees it: unpaired surrogates replaced, whitespace collapsed. */
export function sanitizeText(text: string): string {
  return collapseWhitespace(replaceUnpairedSurrogates(text))
}

/**
 * The text sent to the embedding endpoint: no unpaired surrogate or control
 * character, whitespace collapsed, at most 300 code units. A cut that would
 * leave half of a surrogate pair at the end drops that half.
 */
export function cleanEmbeddingInput(text: string): string {
  let out = collapseWhitespace(replaceUnpairedSurrogates(text).replace(CONTROL, ' ')).slice(0, EMBED_INPUT_MAX)
  const last = out.charCodeAt(out.length - 1)
  if (last >= 0xd800 && last <= 0xdbff) out = out.slice(0, -1)
  return out
}

/** Every surrogate code unit, paired or not, becomes a space (the upload's rule). */
export function stripSurrogates(text: string): string {
  return text.replace(ANY_SURROGATE, ' ')
}

/** An optional text field of the upload: surrogates removed, null when blank; other values pass. */
export function uploadField(value: unknown): unknown {
  if (value === undefined || value === null) return null
  if (typeof value !== 'string') return value
  const out = stripSurrogates(value)
  return out.trim() ? out : null
}

export interface VectorBlock {
  text: string
  cfi: string | null
}

/**
 * Joins a section's blocks into overlapping chunks. A block joins the open
 * chunk while the joined length stays within 500, or whatever its length
 * while the chunk is under 200; otherwise the chunk closes and the next one
 * starts with its last 60 characters. A chunk takes the CFI of the block
 * that opened it.
 */
export function joinEpubBlocks(
  blocks: VectorBlock[],
  section: { bookId: string; chapterKey: string; chapterTitle: string | null },
): VectorChunk[] {
  const chunks: VectorChunk[] = []
  let open: { text: string; cfi: string | null } | null = null
  const close = (c: { text: string; cfi: string | null }) => {
    if (!c.text.trim() || !c.cfi) return
    const text = sanitizeText(c.text)
    chunks.push({ ...section, cfi: c.cfi, text, charCount: text.length, textHash: textHash(text) })
  }
  for (const block of blocks) {
    if (!open) {
      open = { text: block.text, cfi: block.cfi }
    } else if (open.text.length + 1 + block.text.length <= VECTOR_EPUB_MAX_CHARS || open.text.length < VECTOR_EPUB_MIN_CHARS) {
      open.text += '\n' + block.text
    } else {
      close(open)
      open = { text: open.text.slice(-VECTOR_EPUB_CARRY_CHARS) + '\n' + block.text, cfi: block.cfi }
    }
  }
  if (open) close(open)
  return chunks
}

/** The chunks of one PDF page: none under 12 characters; pieces of 520 overlapping by 80. */
export function pdfPageChunks(
  rawText: string,
  page: { bookId: string; page: number; chapterTitle: string | null },
): VectorChunk[] {
  const text = sanitizeText(rawText)
  if (text.length < VECTOR_PDF_MIN_CHARS) return []
  return splitText(text, VECTOR_PDF_MAX, VECTOR_PDF_MIN, VECTOR_PDF_OVERLAP)
    .filter((piece) => piece.length >= VECTOR_PDF_MIN_CHARS)
    .map((piece) => ({
      bookId: page.bookId,
      chapterKey: `page:${page.page}`,
      chapterTitle: page.chapterTitle,
      page: page.page,
      cfi: null,
      text: piece,
      charCount: piece.length,
      textHash: textHash(piece),
    }))
}

export interface VectorTocEntry {
  id?: string | null
  label?: string | null
  href?: string | null
  target?: { payload?: Record<string, unknown> } | null
  subitems?: VectorTocEntry[] | null
}

/**
 * Contents labels keyed by each entry's href and id exactly as the engine
 * reports them (anchors kept, nothing decoded); the last entry wins.
 */
export function rawLabelMap(toc: VectorTocEntry[]): Map<string, string> {
  const map = new Map<string, string>()
  for (const item of toc) {
    const label = sanitizeText(typeof item.label === 'string' ? item.label : '')
    if (typeof item.href === 'string' && item.href) map.set(item.href, label)
    if (typeof item.id === 'string' && item.id) map.set(item.id, label)
  }
  return map
}
