// The PDF reader against the real back end: the background full-text index of
// the library, opening a PDF from the library, turning pages, the contents,
// the saved position, and a highlight made from a text selection that is
// stored and drawn again after a reload. Nothing is fetched from outside the
// application's origin. The screenshot goes to test-output/ui/reader-pdf.png.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, newPage } from './support/browser.mjs'
import { epub, outlinedPdf } from './support/books.mjs'
import { makeDataDir, startDevserver, uiRoot } from './support/devserver.mjs'

const shots = path.resolve(uiRoot, '..', 'test-output', 'ui')
const RARE_WORD = 'zephyrwort'

function fixturePdf() {
  const pages = Array.from({ length: 6 }, (_, i) => [
    `Chapter ${i + 1}`,
    ...Array.from({ length: 24 }, (_, l) => {
      const extra = i === 3 && l === 5 ? ` The ${RARE_WORD} grew by the water.` : ''
      return `Line ${l + 1} of page ${i + 1}: the quick brown fox jumps over the lazy dog.${extra}`
    }),
  ])
  const outline = [
    { title: 'Part One', page: 1, children: [{ title: 'Chapter Two', page: 2 }] },
    { title: 'Part Two', page: 4, children: [{ title: 'Chapter Five', page: 5 }, { title: 'Chapter Six', page: 6 }] },
  ]
  return outlinedPdf({ title: 'Outlined PDF', pages, outline })
}

describe('PDF reader', () => {
  let server, browser, page, errors, dataDir, bookDir, pdfBook, epubBook
  const outside = []
  const missing = []

  before(async () => {
    dataDir = makeDataDir()
    bookDir = makeDataDir('zinth-pdf-books-')
    server = await startDevserver(dataDir)
    const pdfPath = path.join(bookDir, 'outlined.pdf')
    const epubPath = path.join(bookDir, 'indexed.epub')
    fs.writeFileSync(pdfPath, fixturePdf())
    fs.writeFileSync(epubPath, epub({ title: 'Indexed EPUB', author: 'Ada Test', id: 'indexed-epub-quillwort' }))
    // Newest first in the library, so the PDF leads the background queue.
    await server.invoke('library_import_books', { paths: [epubPath] })
    await server.invoke('library_import_books', { paths: [pdfPath] })
    const books = await server.invoke('library_list_books', {})
    pdfBook = books.find((b) => b.format === 'pdf')
    epubBook = books.find((b) => b.format === 'epub')
    assert.ok(pdfBook && epubBook, 'both books imported')
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    const origin = new URL(server.base).origin
    page.on('request', (req) => {
      const url = req.url()
      if (!url.startsWith(origin) && !url.startsWith('data:') && !url.startsWith('blob:')) outside.push(url)
    })
    page.on('response', (res) => {
      if (res.status() >= 400) missing.push(`${res.status()} ${res.url()}`)
    })
    fs.mkdirSync(shots, { recursive: true })
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fs.rmSync(dataDir, { recursive: true, force: true })
    fs.rmSync(bookDir, { recursive: true, force: true })
  })

  const indexState = (bookId) => server.invoke('search_get_index_state', { args: { bookId } })
  const pageBadge = () => page.locator('[data-testid="reader-page-badge"]')
  const storePage = () => page.evaluate(() => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader').page)
  const expectPage = async (n) => {
    await page.waitForFunction((n) => {
      const reader = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader')
      return reader.page === n
    }, n)
    assert.equal((await pageBadge().textContent()).trim(), `${n} / 6`)
  }
  const openFromLibrary = async () => {
    await page.locator(`.book-card[data-book-id="${pdfBook.id}"]`).click()
    await page.waitForURL(new RegExp(`#/reader/${pdfBook.id}`))
    await page.locator('.tolvan-pdf-viewer .page .textLayer span').first().waitFor()
  }

  const waitIndexed = async (bookId, ms) => {
    const deadline = Date.now() + ms
    let state = null
    while (Date.now() < deadline) {
      state = await indexState(bookId)
      if (state && state.chunks > 0) break
      await new Promise((r) => setTimeout(r, 150))
    }
    return state && { format: state.format, indexVersion: state.indexVersion, indexed: state.chunks > 0 }
  }

  it('indexes the library in the background after start', async () => {
    await page.goto(server.pageUrl)
    await page.locator(`.book-card[data-book-id="${pdfBook.id}"]`).waitFor()
    assert.deepEqual(await waitIndexed(pdfBook.id, 15000), { format: 'pdf', indexVersion: 2, indexed: true })
    const [hit] = await server.invoke('search_query_book', { args: { bookId: pdfBook.id, query: RARE_WORD, limit: 5 } })
    assert.equal(hit.page, 4)
    assert.equal(hit.chapterKey, 'page:4')
    assert.equal(hit.chapterTitle, 'Part Two')
    assert.equal(hit.cfi, null)
    assert.match(hit.snippet, new RegExp(`<mark>${RARE_WORD}</mark>`))
  })

  it('opens a PDF from the library and turns pages both ways', async () => {
    await openFromLibrary()
    await expectPage(1)
    // The page is drawn: a canvas with pixels and a text layer with the page's text.
    const drawn = await page.evaluate(() => {
      const p = document.querySelector('.tolvan-pdf-viewer .page[data-page-number="1"]')
      const canvas = p.querySelector('canvas')
      return { text: p.querySelector('.textLayer').textContent, canvas: !!canvas && canvas.width > 0 }
    })
    assert.ok(drawn.canvas)
    assert.match(drawn.text, /Chapter 1/)
    await page.locator('[data-testid="reader-page-right"]').click()
    await expectPage(2)
    await page.locator('[data-testid="reader-page-right"]').click()
    await expectPage(3)
    await page.locator('[data-testid="reader-page-left"]').click()
    await expectPage(2)
  })

  it('jumps through the outline', async () => {
    await page.locator('[data-testid="reader-toc-button"]').click()
    const items = page.locator('[data-testid="reader-toc"] .toc-item')
    assert.deepEqual((await items.allTextContents()).map((t) => t.trim()), ['Part One', 'Chapter Two', 'Part Two', 'Chapter Five', 'Chapter Six'])
    await items.filter({ hasText: 'Chapter Five' }).click()
    await expectPage(5)
  })

  it('keeps the position when the book is opened again', async () => {
    await page.locator('[data-testid="reader-home"]').click()
    await page.waitForURL(/#\/library$/)
    const saved = await server.invoke('reader_get_reading_position', { args: { bookId: pdfBook.id } })
    assert.deepEqual(saved.locator, { v: 1, format: 'pdf', payload: { page: 5, totalPages: 6 } })
    await openFromLibrary()
    await expectPage(5)
  })

  it('opens straight from the address before the library list arrives, with one viewer', async () => {
    const { page: fresh, errors: freshErrors } = await newPage(browser.context)
    // The library list (and with it the book's format) arrives late: while a reader that
    // started on its default format is still reading its highlight palette, or after 300 ms.
    let releaseList
    const listHeld = new Promise((r) => (releaseList = r))
    setTimeout(releaseList, 300)
    await fresh.route('**/ipc/reader_get_highlight_palette', async (route) => {
      releaseList()
      await new Promise((r) => setTimeout(r, 40))
      await route.continue()
    })
    await fresh.route('**/ipc/library_list_books', async (route) => {
      await listHeld
      await route.continue()
    })
    try {
      await fresh.goto(server.pageUrl.replace(/#\/$/, `#/reader/${pdfBook.id}`))
      await fresh.waitForFunction(() => {
        const reader = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia._s.get('reader')
        return reader?.status === 'ready' && reader.page === 5
      })
      await fresh.locator('.tolvan-pdf-viewer .page[data-page-number="5"] .textLayer span').first().waitFor()
      await fresh.waitForLoadState('networkidle')
      const counts = await fresh.evaluate(() => {
        const host = document.querySelector('[data-testid="reader-canvas"]')
        return {
          viewers: host.querySelectorAll('.tolvan-pdf-viewer').length,
          pageFive: host.querySelectorAll('.page[data-page-number="5"]').length,
          textLayers: host.querySelectorAll('.page[data-page-number="5"] .textLayer').length,
          epubViews: host.querySelectorAll('foliate-view').length,
          children: host.children.length,
        }
      })
      assert.deepEqual(counts, { viewers: 1, pageFive: 1, textLayers: 1, epubViews: 0, children: 1 })
      const saved = await server.invoke('reader_get_reading_position', { args: { bookId: pdfBook.id } })
      assert.equal(saved.locator.format, 'pdf')
      assert.deepEqual(freshErrors, [])
    } finally {
      await fresh.close()
    }
  })

  it('stores a highlight made from a selection and draws it again after a reload', async () => {
    const line = page.locator('.tolvan-pdf-viewer .page[data-page-number="5"] .textLayer span', { hasText: 'Line 3 of page 5' })
    await line.scrollIntoViewIfNeeded()
    const box = await line.boundingBox()
    await page.mouse.move(box.x + 2, box.y + box.height / 2)
    await page.mouse.down()
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 6 })
    await page.mouse.up()
    await page.locator('[data-testid="reader-selection-toolbar"]').waitFor()
    await page.locator('[data-testid="reader-highlight-slot-2"]').click()

    let stored = []
    await page.waitForFunction(() => document.querySelectorAll('.page[data-page-number="5"] .tolvan-pdf-annotations [data-annotation-id]').length > 0)
    stored = await server.invoke('reader_list_annotations', { args: { bookId: pdfBook.id } })
    assert.equal(stored.length, 1)
    const [a] = stored
    assert.equal(a.type, 'highlight')
    assert.equal(a.chapterKey, 'page:5')
    assert.match(a.excerpt, /^Line 3 of page 5/)
    const payload = a.range.start.payload
    assert.equal(payload.page, 5)
    assert.equal(payload.rectBase, 'textLayer')
    assert.ok(payload.rects.length >= 1)
    for (const r of payload.rects) for (const v of [r.x, r.y, r.width, r.height]) assert.ok(v >= 0 && v <= 1)

    const boxesBefore = await page.evaluate((id) => document.querySelectorAll(`.tolvan-pdf-annotations [data-annotation-id="${id}"]`).length, a.id)
    assert.equal(boxesBefore, 1, 'pieces of one line are drawn as one box')

    // A fresh page load, back into the book from the library.
    await page.goto(server.pageUrl)
    await openFromLibrary()
    await expectPage(5)
    await page.locator('.tolvan-pdf-viewer .page[data-page-number="5"] .textLayer span').first().waitFor()
    const drawn = page.locator(`.page[data-page-number="5"] .tolvan-pdf-annotations [data-annotation-id="${a.id}"]`)
    await drawn.waitFor()
    // The redrawn box covers the selected words of that line.
    const hl = await drawn.boundingBox()
    const again = await line.boundingBox()
    assert.ok(Math.abs(hl.y + hl.height / 2 - (again.y + again.height / 2)) < again.height, 'box on the selected line')
    assert.ok(Math.abs(hl.x - again.x) < 8, 'box starts at the selection')
    await page.screenshot({ path: path.join(shots, 'reader-pdf.png') })
    assert.equal(await storePage(), 5)
  })

  it('follows zoom, theme and reading mode, clamps page jumps and ignores selections across pages', async () => {
    const store = 'document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("reader")'
    const run = (body) => page.evaluate(`(async () => { const reader = ${store}; ${body} })()`)
    const [a] = await server.invoke('reader_list_annotations', { args: { bookId: pdfBook.id } })
    const boxOf = () => page.locator(`.page[data-page-number="5"] .tolvan-pdf-annotations [data-annotation-id="${a.id}"]`).boundingBox()
    const lineOf = () => page.locator('.page[data-page-number="5"] .textLayer span', { hasText: 'Line 3 of page 5' }).boundingBox()

    // Zooming re-projects the stored rectangles onto the new page size.
    const before = await boxOf()
    await run('reader.setPdfZoom(1.5)')
    await page.waitForFunction((w) => {
      const el = document.querySelector('.page[data-page-number="5"] .tolvan-pdf-annotations [data-annotation-id]')
      return el && Math.abs(el.getBoundingClientRect().width - w) > 5
    }, before.width)
    await run('await reader.goTo({ v: 1, format: "pdf", payload: { page: 5 } })')
    const [zoomed, line] = [await boxOf(), await lineOf()]
    assert.ok(Math.abs(zoomed.y + zoomed.height / 2 - (line.y + line.height / 2)) < line.height)
    assert.ok(Math.abs(zoomed.x - line.x) < 8)
    await run('reader.setPdfZoom(null)')

    // Tints: hidden for the original theme, multiplied in at full strength for sepia.
    const tint = () => page.evaluate(() => {
      const el = document.querySelector('.page[data-page-number="5"] .tolvan-pdf-page-tint')
      return el && { display: el.style.display, opacity: el.style.opacity, blend: el.style.mixBlendMode }
    })
    assert.equal((await tint()).display, 'none')
    await run('reader.setReadingTheme("sepia")')
    assert.deepEqual(await tint(), { display: 'block', opacity: '1', blend: 'multiply' })
    await run('reader.setReadingTheme("original")')

    await run('reader.setReadingMode("double")')
    await page.locator('.tolvan-pdf-viewer .spread').first().waitFor()
    await run('reader.setReadingMode("single")')
    await page.locator('.tolvan-pdf-viewer .spread').first().waitFor({ state: 'detached' })

    await run('await reader.goTo({ v: 1, format: "pdf", payload: { page: 0 } })')
    await expectPage(1)
    await run('await reader.goTo({ v: 1, format: "pdf", payload: { page: 999 } })')
    await expectPage(6)

    // A selection from one page into the next reports nothing.
    await run('await reader.goTo({ v: 1, format: "pdf", payload: { page: 5 } })')
    await page.locator('.page[data-page-number="6"] .textLayer span').first().waitFor()
    const selection = await page.evaluate(`(() => {
      const from = document.querySelector('.page[data-page-number="5"] .textLayer span')
      const to = document.querySelector('.page[data-page-number="6"] .textLayer span')
      const range = document.createRange()
      range.setStart(from.firstChild, 0)
      range.setEnd(to.firstChild, 3)
      getSelection().removeAllRanges()
      getSelection().addRange(range)
      document.querySelector('.tolvan-pdf-viewer').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }))
      return ${store}.selection
    })()`)
    assert.equal(selection, null)
  })

  it('indexed the EPUB of the library in its hidden reader too', async () => {
    assert.deepEqual(await waitIndexed(epubBook.id, 15000), { format: 'epub', indexVersion: 2, indexed: true })
    const hits = await server.invoke('search_query_book', { args: { bookId: epubBook.id, query: 'quillwort', limit: 5 } })
    assert.equal(hits.length, 1)
    assert.ok(hits[0].cfi?.startsWith('epubcfi('))
  })

  it('fetched nothing from outside the application, found every file it asked for and raised no page errors', () => {
    assert.deepEqual(outside, [])
    assert.deepEqual(missing, [])
    assert.deepEqual(errors, [])
  })
})
