// The library-wide search overlay against the real back end: the background
// indexer indexes an EPUB and a PDF, one word finds both, snippets are shown
// as text, and a hit opens the reader at its place.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { epubBook } from '../../bench/fixtures.mjs'
import { pdf } from './support/books.mjs'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver } from './support/devserver.mjs'

const WORD = 'marshwick'
const para = (text) => `<p>${text}</p>`

describe('global search overlay', () => {
  let server, browser, page, errors, dataDir, epubId, pdfId

  const waitIndexed = async (bookId) => {
    const deadline = Date.now() + 15000
    while (Date.now() < deadline) {
      const state = await server.invoke('search_get_index_state', { args: { bookId } })
      if (state && state.chunks > 0) return true
      await new Promise((r) => setTimeout(r, 150))
    }
    return false
  }

  const hits = (p) => p.locator('[data-testid="global-search-hit"]')
  const openOverlay = async () => {
    await page.locator('[data-testid="sidebar-search"]').click()
    const input = page.locator('[data-testid="global-search-input"]')
    await input.waitFor()
    return input
  }

  before(async () => {
    dataDir = makeDataDir()
    server = await startDevserver(dataDir)
    const epubPath = path.join(dataDir, 'fen.epub')
    const chapters = [
      { title: 'Reeds', body: `<h1>Reeds</h1>${para('Tall reeds bent over the water.')}` },
      {
        title: 'The Ledger',
        body: `<h1>The Ledger</h1>${para(`The clerk wrote &lt;i&gt;${WORD}&lt;/i&gt; &amp; &lt;img src=x onerror=window.__pwned=1&gt; in the margin.`)}`,
      },
    ]
    fs.writeFileSync(epubPath, await epubBook({ id: 'global-search-fen', title: 'Fen Chronicle', chapters }))
    const pdfPath = path.join(dataDir, 'atlas.pdf')
    fs.writeFileSync(pdfPath, pdf(`Atlas of ${WORD} roads`))
    await server.invoke('library_import_books', { paths: [epubPath, pdfPath] })
    const books = await server.invoke('library_list_books', {})
    epubId = books.find((b) => b.format === 'epub').id
    pdfId = books.find((b) => b.format === 'pdf').id

    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    await page.goto(server.pageUrl)
    assert.ok(await waitIndexed(epubId), 'the EPUB was indexed in the background')
    assert.ok(await waitIndexed(pdfId), 'the PDF was indexed in the background')
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true })
  })

  it('finds a word in both books and shows the snippets as text', async () => {
    const input = await openOverlay()
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'global-search-input')

    // One character asks nothing; Enter without hits stays put.
    await input.fill('m')
    await input.press('Enter')
    await page.waitForTimeout(300)
    assert.equal(await hits(page).count(), 0)
    assert.ok(await page.locator('[data-testid="global-search"]').isVisible())

    await input.fill(WORD.toUpperCase())
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="global-search-hit"]').length === 2)
    const titles = (await hits(page).locator('.global-search__hit-title').allTextContents()).sort()
    assert.deepEqual(titles, ['Atlas of marshwick roads', 'Fen Chronicle · The Ledger'])

    const snippet = hits(page).filter({ hasText: 'Fen Chronicle' }).locator('[data-testid="global-search-snippet"]')
    assert.match(await snippet.textContent(), /clerk wrote <i>marshwick<\/i> & <img src/)
    assert.deepEqual(await snippet.evaluate((el) => [...el.querySelectorAll('*')].map((e) => e.tagName)), ['MARK'])
    assert.equal(await snippet.locator('mark').textContent(), WORD)

    // Escape closes and forgets the query.
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="global-search"]').waitFor({ state: 'detached' })
    const again = await openOverlay()
    assert.equal(await again.inputValue(), '')
    assert.equal(await hits(page).count(), 0)
    await page.locator('[data-testid="global-search-close"]').click()
    await page.locator('[data-testid="global-search"]').waitFor({ state: 'detached' })
  })

  it('opens the reader at the chosen hit: a click on the PDF page, Enter on the first hit', async () => {
    // The reader tidies its address once it has jumped, so the routes are recorded as they happen.
    await page.evaluate(() => {
      window.__routes = []
      document.querySelector('#app').__vue_app__.config.globalProperties.$router.afterEach((to) => {
        window.__routes.push({ name: to.name, bookId: to.params.bookId, query: { ...to.query } })
      })
    })
    let input = await openOverlay()
    await input.fill(WORD)
    await hits(page).nth(1).waitFor()
    await hits(page).filter({ hasText: 'Atlas of' }).click()
    await page.locator('[data-testid="global-search"]').waitFor({ state: 'detached' })
    await page.waitForURL(new RegExp(`#/reader/${pdfId}`))
    assert.deepEqual((await page.evaluate(() => window.__routes))[0], {
      name: 'reader',
      bookId: pdfId,
      query: { title: `Atlas of ${WORD} roads`, page: '1' },
    })
    await page.waitForFunction(() => {
      const s = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader')
      return s.status === 'ready' && s.locator?.payload?.page === 1
    })

    // The reader has no sidebar: back to the library to search again.
    await page.evaluate(() => document.querySelector('#app').__vue_app__.config.globalProperties.$router.push({ name: 'library' }))
    input = await openOverlay()
    await input.fill('clerk')
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="global-search-hit"]').length === 1)
    await input.press('Enter')
    await page.locator('[data-testid="global-search"]').waitFor({ state: 'detached' })
    await page.waitForURL(new RegExp(`#/reader/${epubId}`))
    const epubRoute = (await page.evaluate(() => window.__routes)).at(-1)
    assert.equal(epubRoute.query.title, 'Fen Chronicle')
    assert.match(epubRoute.query.cfi, /^epubcfi\(/)
    await page.waitForFunction(() => {
      const s = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader')
      return s.status === 'ready' && s.chapterKey && s.chapterKey.endsWith('c2.xhtml')
    })
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
    assert.deepEqual(errors, [])
  })
})
