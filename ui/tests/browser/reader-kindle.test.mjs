// A KF8 (AZW3) book and a MOBI6 book made by the converter fixture script,
// imported through the real back end (which converts them to EPUB on import)
// and opened in the reader: the AZW3's cover reaches the library card, its
// image is shown, and an internal link and a contents entry land on their
// chapters; the MOBI6 book, written as chapter files, pages, lands its
// contents and links across files, and is indexed.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver, uiRoot } from './support/devserver.mjs'
import { readerFrameWith } from './support/readerFrame.mjs'

const fixture = path.resolve(uiRoot, '..', 'tests', 'fixtures', 'kindle', 'book.azw3')
const mobiFixture = path.resolve(uiRoot, '..', 'tests', 'fixtures', 'kindle', 'book.mobi')

describe('AZW3 book in the reader', () => {
  let server, browser, page, errors, dataDir, bookDir, bookId, mobiId

  before(async () => {
    dataDir = makeDataDir()
    bookDir = makeDataDir('zinth-kindle-books-')
    server = await startDevserver(dataDir)
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    // A copy, so the import never sees the committed file's folder.
    const bookPath = path.join(bookDir, 'ledger.azw3')
    fs.copyFileSync(fixture, bookPath)
    const result = await server.invoke('library_import_books', { paths: [bookPath] })
    assert.equal(result.accepted.length, 1, JSON.stringify(result.failed))
    const { book } = result.accepted[0]
    assert.equal(book.title, 'The Lighthouse Keeper\u2019s Ledger')
    bookId = book.id
    const mobiPath = path.join(bookDir, 'ledger.mobi')
    fs.copyFileSync(mobiFixture, mobiPath)
    const mobi = await server.invoke('library_import_books', { paths: [mobiPath] })
    assert.equal(mobi.accepted.length, 1, JSON.stringify(mobi.failed))
    mobiId = mobi.accepted[0].book.id
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fs.rmSync(dataDir, { recursive: true, force: true })
    fs.rmSync(bookDir, { recursive: true, force: true })
  })

  const chapterTitle = () => page.locator('[data-testid="reader-chapter-title"]')
  const titleShows = (text) =>
    page.waitForFunction((t) => document.querySelector('[data-testid="reader-chapter-title"]')?.textContent.includes(t), text)

  const frameWith = (text) => readerFrameWith(page, text)

  it('shows the cover taken from the book on its library card', async () => {
    await page.goto(server.pageUrl)
    const img = page.locator(`.book-card[data-book-id="${bookId}"] img.book-cover__img`)
    await img.waitFor()
    await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle())
  })

  it('opens the book and shows the image of its first chapter', async () => {
    await page.locator(`.book-card[data-book-id="${bookId}"]`).first().click()
    await page.waitForURL(/#\/reader\//)
    await page.waitForFunction(
      () => document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia._s.get('reader')?.status === 'ready',
    )
    await page.locator('[data-testid="reader-toc-button"]').click()
    await page.locator('[data-testid="reader-toc"] .toc-item', { hasText: 'The First Night' }).click()
    const frame = await frameWith('The lamp was lit at dusk')
    await titleShows('The First Night')
    await frame.waitForFunction(() => {
      const img = document.querySelector('img')
      return img?.complete && img.naturalWidth === 40 && img.naturalHeight === 24
    })
  })

  it('follows an internal link to the chapter it names', async () => {
    const frame = await frameWith('The lamp was lit at dusk')
    const box = await (await frame.frameElement()).boundingBox()
    const at = await frame.evaluate(() => {
      const link = [...document.querySelectorAll('a')].find((a) => a.textContent.trim() === 'the storm')
      const r = link.getClientRects()[0]
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
    })
    await page.mouse.click(box.x + at.x, box.y + at.y)
    await frameWith('Wind came from the north-east')
    await titleShows('The Storm')
  })

  it('jumps to a chapter from the contents', async () => {
    await page.locator('[data-testid="reader-toc-button"]').click()
    const labels = (await page.locator('[data-testid="reader-toc"] .toc-item').allTextContents()).map((l) => l.trim())
    for (const label of ['The First Night', 'The Storm', 'The Last Entry', 'The Logbook']) assert.ok(labels.includes(label), labels.join(' | '))
    await page.locator('[data-testid="reader-toc"] .toc-item', { hasText: 'The Logbook' }).click()
    await frameWith('Day 1: wind from the north-east')
    await titleShows('The Logbook')
    assert.match(await chapterTitle().textContent(), /The Logbook/)
    assert.deepEqual(errors, [])
  })

  const readerStore = (key) =>
    page.evaluate((k) => k.split('.').reduce((o, p) => o?.[p], document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader')), key)

  it('opens the MOBI6 book, pages it and lands its contents and links across its chapter files', async () => {
    await page.goto(server.pageUrl)
    await page.locator(`.book-card[data-book-id="${mobiId}"]`).first().click()
    await page.waitForURL(new RegExp(`#/reader/${mobiId}`))
    await page.waitForFunction(
      () => document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia._s.get('reader')?.status === 'ready',
    )
    await page.locator('[data-testid="reader-toc-button"]').click()
    const labels = (await page.locator('[data-testid="reader-toc"] .toc-item').allTextContents()).map((l) => l.trim())
    for (const label of ['The First Night', 'The Storm', 'The Last Entry', 'The Logbook']) assert.ok(labels.includes(label), labels.join(' | '))
    await page.locator('[data-testid="reader-toc"] .toc-item', { hasText: 'The First Night' }).click()
    const frame = await frameWith('The lamp was lit at dusk')
    await titleShows('The First Night')
    // A link into the next chapter file.
    const box = await (await frame.frameElement()).boundingBox()
    const at = await frame.evaluate(() => {
      const link = [...document.querySelectorAll('a')].find((a) => a.textContent.trim() === 'the last entry')
      const r = link.getClientRects()[0]
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
    })
    await page.mouse.click(box.x + at.x, box.y + at.y)
    await frameWith('hopes, he wrote')
    await titleShows('The Last Entry')
    // Paging on from there goes forward through the book.
    const before = await readerStore('locator.payload.fraction')
    await page.locator('[data-testid="reader-page-right"]').click()
    await page.waitForFunction(
      (v) => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader').locator.payload.fraction > v,
      before,
      { polling: 50 },
    )
    await page.locator('[data-testid="reader-toc-button"]').click()
    await page.locator('[data-testid="reader-toc"] .toc-item', { hasText: 'The Logbook' }).click()
    await frameWith('Day 60: wind from the north')
    await titleShows('The Logbook')
    // The background indexer reads every chapter file: words of the first,
    // the middle and the last are found.
    const found = async (word) => {
      const deadline = Date.now() + 60000
      while (Date.now() < deadline) {
        const hits = await server.invoke('search_query_book', { args: { bookId: mobiId, query: word, limit: 5 } })
        if (hits.length > 0) return true
        await new Promise((r) => setTimeout(r, 200))
      }
      return false
    }
    for (const word of ['lamp', 'barrels', 'gallons']) assert.ok(await found(word), `${word} is found in the indexed book`)
    assert.deepEqual(errors, [])
  })
})
