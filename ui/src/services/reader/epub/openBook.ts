// Opens a book file for the indexers' hidden EPUB views. An EPUB of ordinary
// size is read from memory (zipArchive.ts); a larger one, or an archive in a
// form that reader does not take, goes through the view's own loader, which
// reads it through a Blob. The shown reader keeps the view's own loader. From
// memory the first section is laid out at once, and in the desktop window's
// engine that can be before the reader's box has its size: the view then
// reports the box's empty layout (page 2 of 2 for a sixteen-page section)
// until the next relocation. A shown reader that reads from memory would first
// wait for its box to be laid out.
import { EPUB } from 'foliate-js/epub.js'
import { makeBook } from 'foliate-js/view.js'
import { makeZipBookLoader } from './zipArchive'

/** Books up to this size are read from memory. */
export const IN_MEMORY_MAX_BYTES = 64 * 1024 * 1024

async function fetchBook(url: string): Promise<File> {
  const res = await fetch(url)
  if (!res.ok) throw new Error(`${res.status} ${res.statusText}`)
  return new File([await res.blob()], new URL(res.url || url, location.href).pathname)
}

/** The parsed book of the file at `source` (a URL) or in it (a File). */
export async function openBookFile(source: string | File): Promise<unknown> {
  const file = typeof source === 'string' ? await fetchBook(source) : source
  if (file.size > 0 && file.size <= IN_MEMORY_MAX_BYTES) {
    const loader = makeZipBookLoader(new Uint8Array(await file.arrayBuffer()))
    if (loader && loader.getSize('META-INF/container.xml') > 0) return new EPUB(loader).init()
  }
  return makeBook(file)
}
