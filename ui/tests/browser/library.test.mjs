// The library against the real back end: the shell, import by dialog and by
// drop, edit, delete, language switch, finished page; screenshots of the
// library in both languages go to test-output/.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, newPage } from './support/browser.mjs'
import { sampleBooks } from './support/books.mjs'
import { makeDataDir, startDevserver, uiRoot } from './support/devserver.mjs'

const shots = path.resolve(uiRoot, '..', 'test-output', 'ui')
const CJK = /[\u3400-\u9fff\u3000-\u303f\uff00-\uffef]/

describe('library page', () => {
  let server, browser, page, errors, books, dataDir

  before(async () => {
    dataDir = makeDataDir()
    server = await startDevserver(dataDir)
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    books = sampleBooks(makeDataDir('zinth-books-'))
    fs.mkdirSync(shots, { recursive: true })
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fs.rmSync(dataDir, { recursive: true, force: true })
  })

  const cards = () => page.locator('[data-testid="book-grid"] .book-card')
  const listBooks = () => server.invoke('library_list_books', {})

  it('opens on the library inside the shell', async () => {
    await page.goto(server.pageUrl)
    await page.locator('[data-testid="empty-state"]').waitFor()
    assert.match(page.url(), /#\/library$/)
    assert.equal(await page.locator('.nav-item--active').getAttribute('data-nav'), 'library')
    assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN')
  })

  it('imports an EPUB through the file dialog and shows its cover and progress', async () => {
    await page.evaluate((p) => (window.__ZINTH_DEV__.dialogPaths = [p]), books.epubPath)
    await page.locator('[data-testid="import-button"]').click()
    await cards().first().waitFor()
    assert.equal(await cards().count(), 1)
    const img = cards().first().locator('img.book-cover__img')
    await img.waitFor()
    await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle())
    assert.equal(await cards().first().locator('[data-testid="book-progress"]').textContent(), '0%')
  })

  it('imports a PDF dropped on the window, and a drop of other files opens the dialog', async () => {
    // What the progress line says while the import runs, as it changes.
    await page.evaluate(() => {
      window.__importLines = []
      new MutationObserver(() => {
        const line = document.querySelector('[data-testid="import-progress"]')?.textContent?.trim()
        const busy = document.querySelector('[data-testid="import-button"]')?.disabled
        if (line && window.__importLines.at(-1)?.line !== line) window.__importLines.push({ line, busy })
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })
    })
    const missing = path.join(dataDir, 'no-such-book.epub')
    await page.evaluate(([p, m]) => window.__ZINTH_DEV__.drop([`  ${p}  `, '/tmp/notes.txt', m]), [books.pdfPath, missing])
    await page.waitForFunction(() => document.querySelectorAll('.book-card').length === 2)
    // The import showed itself running, file by file, with the button busy ...
    const lines = await page.evaluate(() => window.__importLines)
    assert.ok(lines.length > 0 && lines.every((l) => l.busy === true), JSON.stringify(lines))
    assert.ok(lines.some((l) => /导入 1\/2/.test(l.line)), JSON.stringify(lines))
    // ... and then what became of each book, the refused one with its reason.
    await page.locator('[data-testid="import-results"]').waitFor()
    const rows = await page.locator('[data-testid="import-result"]').evaluateAll((els) => els.map((e) => [e.dataset.status, e.textContent.trim()]))
    assert.equal(rows.length, 2, JSON.stringify(rows))
    assert.equal(rows[0][0], 'imported')
    assert.equal(rows[1][0], 'failed')
    assert.match(rows[1][1], /no-such-book[\s\S]*读取\/写入文件失败/)
    assert.equal(await page.locator('[data-testid="import-button"]').isDisabled(), false)
    await page.locator('[data-testid="import-results"] button').click()
    await page.locator('[data-testid="import-results"]').waitFor({ state: 'detached' })
    const pdfCard = page.locator('.book-card', { has: page.locator('[title="Sample PDF"], img, .book-cover__placeholder') })
    assert.ok((await pdfCard.count()) >= 1)
    const list = await listBooks()
    assert.deepEqual(list.map((b) => b.format).sort(), ['epub', 'pdf'])

    // Only files of other kinds: the dialog opens instead (here it is cancelled).
    await page.evaluate(() => {
      window.__ZINTH_DEV__.dialogPaths = null
      window.__ZINTH_DEV__.drop(['/tmp/photo.png'])
    })
    await page.locator('.n-message', { hasText: '已取消导入' }).waitFor()
    assert.equal((await listBooks()).length, 2)
  })

  it('calls a cut-short EPUB damaged with its whole reason readable, and tells how KFX books are read', async () => {
    const cut = path.join(dataDir, 'cut-short.epub')
    const whole = fs.readFileSync(books.epubPath)
    fs.writeFileSync(cut, whole.subarray(0, Math.floor(whole.length / 2)))
    await page.evaluate(([c]) => window.__ZINTH_DEV__.drop([c, '/tmp/Kindle Book.kfx']), [cut])
    await page.locator('[data-testid="import-results"]').waitFor()
    const rows = await page.locator('[data-testid="import-result"]').evaluateAll((els) =>
      els.map((e) => {
        const reason = e.querySelector('[data-testid="import-result-reason"]')
        return { text: e.textContent.trim(), clipped: reason.scrollWidth > reason.clientWidth || getComputedStyle(reason).textOverflow === 'ellipsis' }
      }),
    )
    assert.equal(rows.length, 2, JSON.stringify(rows))
    assert.match(rows[0].text, /cut-short[\s\S]*文件已损坏或不完整: Not a readable EPUB: not a ZIP archive/)
    assert.match(rows[1].text, /Kindle Book[\s\S]*pellix_convert/)
    assert.ok(rows.every((r) => !r.clipped), JSON.stringify(rows))
    await page.locator('[data-testid="import-results"] button').click()
    await page.locator('[data-testid="import-results"]').waitFor({ state: 'detached' })
    assert.equal((await listBooks()).length, 2)
  })

  it('edits the title of a book', async () => {
    const [target] = await listBooks()
    const card = page.locator(`.book-card[data-book-id="${target.id}"]`)
    await card.locator('[data-testid="book-more"]').click()
    await page.locator('.n-dropdown-option', { hasText: '编辑' }).click()
    const title = page.locator('[data-testid="edit-title"] input')
    await title.fill('  A Retitled Book  ')
    await page.locator('[data-testid="edit-save"]').click()
    await page.locator('[data-testid="edit-title"]').waitFor({ state: 'detached' })
    const stored = (await listBooks()).find((b) => b.id === target.id)
    assert.equal(stored.title, 'A Retitled Book')
    assert.equal(await card.locator('.book-card__cover').getAttribute('title'), 'A Retitled Book')
  })

  it('switches the language, keeps it across a reload, and leaves no Chinese on screen', async () => {
    // Toasts already shown keep their text; let them go first.
    await page.waitForFunction(() => !document.querySelector('.n-message'))
    await page.screenshot({ path: path.join(shots, 'library-zh-CN.png') })
    await page.locator('[data-testid="settings-button"]').click()
    await page.locator('[data-testid="language-select"]').click()
    await page.locator('.n-base-select-option', { hasText: 'English' }).click()
    await page.keyboard.press('Escape')
    await page.locator('.n-modal').waitFor({ state: 'detached' })
    await page.locator('.nav-item--active', { hasText: 'Library' }).waitFor()
    const visible = await page.evaluate(() => document.body.innerText)
    assert.doesNotMatch(visible, CJK, `Chinese text left after switching: ${visible.match(/.{0,20}[\u3400-\u9fff].{0,20}/)?.[0]}`)
    assert.equal(await page.locator('html').getAttribute('lang'), 'en-US')

    await page.reload()
    await page.locator('.nav-item--active', { hasText: 'Library' }).waitFor()
    await cards().first().waitFor()
    assert.doesNotMatch(await page.evaluate(() => document.body.innerText), CJK)
    await page.screenshot({ path: path.join(shots, 'library-en-US.png') })
  })

  it('groups a finished book on the finished page', async () => {
    const [book] = await listBooks()
    await server.invoke('reader_set_reading_position', {
      args: { position: { bookId: book.id, locator: { v: 1, format: book.format, payload: { fraction: 1 } }, updatedAt: Date.now() } },
    })
    // The reader saves positions while the library waits in the background; a
    // fresh start of the page shows the store as the back end now has it.
    await page.reload()
    await cards().first().waitFor()
    await page.locator('.nav-item[data-nav="finished"]').click()
    const section = page.locator('[data-section="today"]')
    await section.waitFor()
    assert.equal(await section.locator(`.finished-card[data-book-id="${book.id}"]`).count(), 1)
    assert.match(await section.locator('.finished__section-title').textContent(), /Today/)
    await page.locator('.nav-item[data-nav="library"]').click()
    await cards().first().waitFor()
    assert.equal(await page.locator(`.book-card[data-book-id="${book.id}"]`).count(), 0)
  })

  it('deletes a book from its menu once its Undo has passed, and Undo brings it back untouched', async () => {
    const before = await listBooks()
    const target = before.find((b) => !b.completedAt)
    const card = page.locator(`.book-card[data-book-id="${target.id}"]`)
    const deleteFromMenu = async () => {
      await card.locator('[data-testid="book-more"]').click()
      await page.locator('.n-dropdown-option', { hasText: 'Delete' }).click()
      await card.waitFor({ state: 'detached' })
    }
    await deleteFromMenu()
    await page.locator('[data-testid="toast-action"]').click()
    await card.waitFor()
    assert.equal((await listBooks()).length, before.length)

    await deleteFromMenu()
    // The toast goes when the deletion is done; the book is gone from the back end as well.
    await page.locator('[data-testid="toast-action"]').waitFor({ state: 'detached', timeout: 30000 })
    const left = await listBooks()
    assert.equal(left.length, before.length - 1)
    assert.ok(!left.some((b) => b.id === target.id))
    assert.equal(await card.count(), 0)
    assert.deepEqual(errors, [])
  })
})
