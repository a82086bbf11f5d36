// A KF8 (AZW3) book made by the converter fixture script, imported through the
// real back end (which converts it to EPUB on import) and opened in the reader:
// its cover reaches the library card, its image is shown, and an internal link
// and a contents entry land on their chapters.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver, uiRoot } from './support/devserver.mjs'
import { readerFrameWith } from './support/readerFrame.mjs'

const fixture = path.resolve(uiRoot, '..', 'tests', 'fixtures', 'kindle', 'book.azw3')

describe('AZW3 book in the reader', () => {
  let server, browser, page, errors, dataDir, bookDir, bookId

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
})
