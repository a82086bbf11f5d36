// Data for the screen tests, made through the real commands.
import { epub } from './books.mjs'
import fs from 'node:fs'
import path from 'node:path'

/** Imports n small EPUBs written into dir; answers their book records (import order). */
export async function importEpubs(server, dir, titles) {
  fs.mkdirSync(dir, { recursive: true })
  const paths = titles.map((title, i) => {
    const p = path.join(dir, `seed-${i}-${Date.now()}.epub`)
    fs.writeFileSync(p, epub({ title, author: `Author ${i}`, id: `${title}-${i}`, cover: false }))
    return p
  })
  const result = await server.invoke('library_import_books', { paths })
  return result.accepted.map((a) => a.book)
}

const locator = (fraction, extra = {}) => ({ v: 1, format: 'epub', payload: { fraction, ...extra } })

/** One annotation; `note` makes a note, else a highlight. */
export function createAnnotation(server, bookId, { excerpt = '', note = null, slot = 1, chapterKey = null, start = {} } = {}) {
  return server.invoke('reader_create_annotation', {
    args: {
      bookId,
      type: note === null ? 'highlight' : 'note',
      range: { start: locator(0.1, start), end: locator(0.2) },
      style: { kind: note === null ? 'highlight' : 'squiggly', colorSlot: slot },
      ...(excerpt ? { excerpt } : {}),
      ...(note !== null ? { noteText: note } : {}),
      ...(chapterKey ? { chapterKey } : {}),
    },
  })
}

/** Watches a page for requests that leave the dev server and for script that should never run. */
export function watchPage(page, base) {
  const outside = []
  page.on('request', (r) => {
    const url = r.url()
    if (!url.startsWith(base) && !url.startsWith('data:') && !url.startsWith('blob:')) outside.push(url)
  })
  const dialogs = []
  page.on('dialog', (d) => {
    dialogs.push(d.message())
    void d.dismiss()
  })
  return { outside, dialogs }
}

/** Records what the page asks the system to open instead of opening it. */
export const recordOpenedUrls = () => {
  window.__opened = []
  window.open = (url) => {
    window.__opened.push(String(url))
    return null
  }
}
