// An EPUB archive read from memory: the central directory is parsed once and
// each entry is inflated when it is asked for. Reading a book's sections one
// by one through a Blob and the stream-based unzipper took about as long as
// everything else the indexer does with them (seconds for a book of a few
// hundred sections); from memory it is a few milliseconds per book.
//
// Only the plain form is taken: stored or deflated entries, no encryption,
// no ZIP64, names in UTF-8 or ASCII. Anything else answers null and the
// caller reads the book the general way.
import { inflateSync } from 'fflate'

/** An entry is never inflated past this size, whatever its compressed data holds. */
export const MAX_ENTRY_BYTES = 256 * 1024 * 1024

const EOCD_SIGNATURE = 0x06054b50
const CENTRAL_SIGNATURE = 0x02014b50
const LOCAL_SIGNATURE = 0x04034b50
const EOCD_SIZE = 22
const CENTRAL_SIZE = 46
const LOCAL_SIZE = 30
const FLAG_ENCRYPTED = 0x1
const FLAG_UTF8 = 0x800
const STORED = 0
const DEFLATED = 8

interface Entry {
  method: number
  compressedSize: number
  size: number
  localOffset: number
}

export interface ZipBookLoader {
  entries: { filename: string }[]
  /** The entry as text (UTF-8), or null when there is none. */
  loadText(name: string): string | null
  /** The entry as a Blob of the given type, or null when there is none. */
  loadBlob(name: string, type?: string): Blob | null
  /** The entry's uncompressed size; 0 when there is none. */
  getSize(name: string): number
}

function isAscii(bytes: Uint8Array): boolean {
  for (const b of bytes) if (b > 0x7f) return false
  return true
}

/** The end-of-directory record: the last one in the archive's final 64 KiB + 22 bytes. */
function findEnd(view: DataView): number {
  const last = view.byteLength - EOCD_SIZE
  for (let i = last; i >= 0 && i >= last - 0xffff; i--) {
    if (view.getUint32(i, true) === EOCD_SIGNATURE) return i
  }
  return -1
}

/** The archive's entries by name, or null when it is not in the plain form this reader takes. */
export function readZipDirectory(bytes: Uint8Array): Map<string, Entry> | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const end = findEnd(view)
  if (end < 0) return null
  const count = view.getUint16(end + 10, true)
  const dirSize = view.getUint32(end + 12, true)
  const dirOffset = view.getUint32(end + 16, true)
  // All ones marks a ZIP64 archive.
  if (count === 0xffff || dirSize === 0xffffffff || dirOffset === 0xffffffff) return null
  if (dirOffset + dirSize > end) return null
  const utf8 = new TextDecoder('utf-8', { fatal: true })
  const entries = new Map<string, Entry>()
  let p = dirOffset
  for (let k = 0; k < count; k++) {
    if (p + CENTRAL_SIZE > end || view.getUint32(p, true) !== CENTRAL_SIGNATURE) return null
    const flags = view.getUint16(p + 8, true)
    const method = view.getUint16(p + 10, true)
    const compressedSize = view.getUint32(p + 20, true)
    const size = view.getUint32(p + 24, true)
    const nameLength = view.getUint16(p + 28, true)
    const extraLength = view.getUint16(p + 30, true)
    const commentLength = view.getUint16(p + 32, true)
    const localOffset = view.getUint32(p + 42, true)
    const nameEnd = p + CENTRAL_SIZE + nameLength
    if (nameEnd > end) return null
    if (flags & FLAG_ENCRYPTED || (method !== STORED && method !== DEFLATED)) return null
    if (compressedSize === 0xffffffff || size === 0xffffffff || localOffset === 0xffffffff) return null
    if (size > MAX_ENTRY_BYTES || (method === STORED && compressedSize !== size)) return null
    const rawName = bytes.subarray(p + CENTRAL_SIZE, nameEnd)
    if (!(flags & FLAG_UTF8) && !isAscii(rawName)) return null
    let name: string
    try {
      name = utf8.decode(rawName)
    } catch {
      return null
    }
    // A name given twice: the later entry, as the general reader takes it.
    entries.set(name, { method, compressedSize, size, localOffset })
    p = nameEnd + extraLength + commentLength
  }
  return entries
}

/** The entry's compressed data, checked to lie inside the archive. */
function entryData(bytes: Uint8Array, view: DataView, e: Entry): Uint8Array {
  const at = e.localOffset
  if (at + LOCAL_SIZE > bytes.length || view.getUint32(at, true) !== LOCAL_SIGNATURE) throw new Error('zip_entry_corrupt')
  const start = at + LOCAL_SIZE + view.getUint16(at + 26, true) + view.getUint16(at + 28, true)
  if (start + e.compressedSize > bytes.length) throw new Error('zip_entry_corrupt')
  return bytes.subarray(start, start + e.compressedSize)
}

/** The entry's contents: never more than its recorded size. */
function inflateEntry(bytes: Uint8Array, view: DataView, e: Entry): Uint8Array {
  const data = entryData(bytes, view, e)
  if (e.method === STORED) return data
  // Inflating into a buffer of the recorded size drops whatever lies past it.
  return inflateSync(data, { out: new Uint8Array(e.size) })
}

/**
 * A loader over the archive in `bytes` for the book parser: null when the
 * archive is not in the plain form (the caller reads it the general way).
 */
export function makeZipBookLoader(bytes: Uint8Array): ZipBookLoader | null {
  const entries = readZipDirectory(bytes)
  if (!entries) return null
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const text = new TextDecoder()
  return {
    entries: Array.from(entries.keys(), (filename) => ({ filename })),
    loadText(name) {
      const e = entries.get(name)
      return e ? text.decode(inflateEntry(bytes, view, e)) : null
    },
    loadBlob(name, type) {
      const e = entries.get(name)
      return e ? new Blob([inflateEntry(bytes, view, e) as BlobPart], type ? { type } : undefined) : null
    },
    getSize(name) {
      return entries.get(name)?.size ?? 0
    },
  }
}
