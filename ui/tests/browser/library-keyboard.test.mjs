// The library page with the keyboard only: every stop shows its focus, the
// sort menu and the book menus work with arrows and Escape, covers open with
// Enter. Also: the page opened without the dev server's token says it is not
// connected.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, newPage } from './support/browser.mjs'
import { sampleBooks } from './support/books.mjs'
import { makeDataDir, startDevserver } from './support/devserver.mjs'

describe('library page by keyboard', () => {
  let server, browser, page, errors, dataDir, booksDir, imported

  before(async () => {
    dataDir = makeDataDir()
    booksDir = makeDataDir('zinth-books-')
    server = await startDevserver(dataDir)
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    const books = sampleBooks(booksDir)
    const outcome = await server.invoke('library_import_books', { paths: [books.epubPath, books.pdfPath] })
    imported = outcome.accepted.map((a) => a.book)
    assert.equal(imported.length, 2)
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fs.rmSync(dataDir, { recursive: true, force: true })
    fs.rmSync(booksDir, { recursive: true, force: true })
  })

  /** What has the focus: its test id (or class) and whether a focus ring is drawn. */
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement
      if (!el || el === document.body) return { id: 'body', ring: false }
      const own = getComputedStyle(el)
      const ringOf = (s) => (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none'
      // An input may draw its ring on the field around it.
      const holder = el.closest('label')
      return {
        id: el.getAttribute('data-testid') ?? el.getAttribute('data-nav') ?? el.className,
        label: el.getAttribute('aria-label'),
        bookId: el.closest('.book-card')?.getAttribute('data-book-id') ?? null,
        ring: ringOf(own) || (holder ? ringOf(getComputedStyle(holder)) : false),
      }
    })

  /** Focusing the sidebar's search field opens the search overlay; Escape hands the focus back. */
  async function passSearchField() {
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'global-search-input')
    const f = await focused()
    assert.ok(f.ring, `no visible focus on ${JSON.stringify(f)}`)
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="global-search"]').waitFor({ state: 'detached' })
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'sidebar-search')
    assert.equal(await page.locator('[data-testid="global-search"]').count(), 0)
  }

  async function tabTo(predicate, limit = 40) {
    const seen = []
    for (let i = 0; i < limit; i++) {
      await page.keyboard.press('Tab')
      const f = await focused()
      seen.push(f)
      assert.ok(f.ring, `no visible focus on ${JSON.stringify(f)} after ${seen.map((x) => x.id).join(', ')}`)
      if (predicate(f)) return seen
      if (f.id === 'sidebar-search' || f.id === 'global-search-input') await passSearchField()
    }
    assert.fail(`focus never reached the target; stops: ${seen.map((f) => f.id).join(', ')}`)
  }

  it('walks the page with Tab, every stop showing its focus', async () => {
    await page.goto(server.pageUrl)
    await page.locator('[data-testid="book-cover"]').nth(1).waitFor()
    // The walk ends on the menu button of the card that comes first.
    const stops = await tabTo((f) => f.id === 'book-more')
    const ids = stops.map((f) => f.id)
    for (const want of ['import-button', 'settings-button', 'sort-button', 'book-cover', 'book-more']) {
      assert.ok(ids.includes(want), `${want} is not a stop: ${ids.join(', ')}`)
    }
    assert.ok(ids.indexOf('book-cover') < ids.indexOf('book-more'), 'a card is cover first, then its menu button')
    const more = stops.at(-1)
    const title = imported.find((b) => b.id === more.bookId).title
    assert.equal(more.label, `《${title}》的更多选项`)
  })

  it('opens the book menu with Enter, moves with arrows, closes with Escape', async () => {
    const button = await focused()
    assert.equal(button.id, 'book-more')
    await page.keyboard.press('Enter')
    const menu = page.locator('.n-dropdown-menu')
    await menu.waitFor()
    await page.keyboard.press('Escape')
    await menu.waitFor({ state: 'detached' })
    assert.deepEqual(await focused().then((f) => [f.id, f.bookId]), ['book-more', button.bookId])

    // Arrow down to the first entry and pick it: the edit dialog for this book.
    await page.keyboard.press('Enter')
    await menu.waitFor()
    await page.keyboard.press('ArrowDown')
    await page.locator('.n-dropdown-option-body--pending').waitFor()
    await page.keyboard.press('Enter')
    const title = page.locator('[data-testid="edit-title"] input')
    await title.waitFor()
    // The dialog stays open with the book's title, its field focused: the
    // release of that Enter neither saves nor closes it.
    await page.waitForFunction(() => document.activeElement?.closest('[data-testid="edit-title"]'))
    assert.equal(await title.inputValue(), imported.find((b) => b.id === button.bookId).title)
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="edit-title"]').waitFor({ state: 'detached' })
  })

  it('chooses a sort order from the keyboard', async () => {
    await page.locator('[data-testid="sort-button"]').focus()
    await page.keyboard.press('Enter')
    const current = await focused()
    assert.equal(current.id.includes('sort-panel__option--current'), true, JSON.stringify(current))
    assert.ok(current.ring)
    await page.keyboard.press('Escape')
    await page.locator('.sort-panel').waitFor({ state: 'detached' })
    assert.equal((await focused()).id, 'sort-button')

    await page.keyboard.press('Enter')
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('ArrowDown')
    const picked = await page.evaluate(() => document.activeElement.getAttribute('data-sort-key'))
    assert.equal(picked, 'title')
    await page.keyboard.press('Enter')
    await page.locator('.sort-panel').waitFor({ state: 'detached' })
    assert.equal((await focused()).id, 'sort-button')
    assert.match(await page.locator('[data-testid="sort-button"]').textContent(), /书名/)
  })

  it('opens a book from its cover with Enter', async () => {
    await page.locator('[data-testid="sort-button"]').focus()
    await tabTo((f) => f.id === 'book-cover')
    const { bookId } = await focused()
    await page.keyboard.press('Enter')
    await page.waitForURL((url) => url.hash.startsWith(`#/reader/${bookId}`))
    assert.deepEqual(errors, [])
  })

  it('says plainly that it is not connected when opened without the token', async () => {
    const { page: bare } = await newPage(browser.context)
    await bare.goto(`${server.base}#/`)
    // The English line follows once the English texts are in.
    await bare.locator('[data-testid="not-connected"]', { hasText: 'Not connected to zinth' }).waitFor()
    await bare.locator('[data-testid="import-button"]').click()
    await bare.locator('.n-message', { hasText: '未连接到 zinth' }).waitFor()
    assert.equal(await bare.locator('.n-message', { hasText: '已取消导入' }).count(), 0)
    await bare.close()
  })
})

