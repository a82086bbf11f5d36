// The reader's notes sidebar and in-book search against the real back end:
// listing and sorting annotations, copy, edit, bulk delete, and a search that
// indexes the book, shows snippets as text and jumps to the hit.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { epubBook } from '../../bench/fixtures.mjs'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver } from './support/devserver.mjs'

const para = (text) => `<p>${text}</p>`

/** Three chapters; the second holds text that looks like markup, the third a word to find. */
function chapters() {
  return [
    {
      title: 'Opening',
      body: `<h1>Opening</h1>${para('The harbour lantern glowed over the quiet water.')}${para('A second paragraph about the morning tide and its patient rhythm.')}`,
    },
    {
      title: 'Middle',
      body: `<h1>Middle</h1>${para('Here the printer wrote &lt;b&gt;zephyrine&lt;/b&gt; &amp; &lt;img src=x onerror=window.__pwned=1&gt; beside the moth.')}`,
    },
    {
      title: 'Closing',
      body: `<h1>Closing</h1>${para('Closing words arrive slowly.')}${para('At the very end the marmalade jar stood open on the sill.')}`,
    },
  ]
}

const cfi = (chapter, child) => `epubcfi(/6/${2 * chapter}!/4/${2 * child}/1:0)`
const loc = (c) => ({ v: 1, format: 'epub', payload: { cfi: c } })

describe('reader notes sidebar and in-book search', () => {
  let server, browser, page, errors, dataDir, bookId
  const created = {}

  const annotations = async () =>
    (await server.invoke('reader_list_annotations', { args: { bookId } })).filter((a) => !a.deletedAt)

  async function create(name, { type, chapter, child, excerpt, noteText, href }) {
    const c = cfi(chapter, child)
    const style = type === 'note' ? { kind: 'squiggly', colorSlot: 6 } : { kind: 'highlight', colorSlot: 1 }
    const args = { bookId, type, range: { start: loc(c), end: loc(c) }, style, chapterKey: href }
    if (excerpt) args.excerpt = excerpt
    if (noteText) args.noteText = noteText
    created[name] = await server.invoke('reader_create_annotation', { args })
    // Distinct creation times, so the creation order is the order above.
    await new Promise((r) => setTimeout(r, 5))
  }

  const readerState = () =>
    page.evaluate(() => {
      const s = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader')
      return { status: s.status, locator: s.locator, chapterKey: s.chapterKey, toc: s.toc.map((t) => t.href) }
    })

  const cardTitles = () => page.locator('[data-testid="note-card-title"]').allTextContents()

  before(async () => {
    dataDir = makeDataDir()
    server = await startDevserver(dataDir)
    const bookPath = path.join(dataDir, 'notes-book.epub')
    fs.writeFileSync(bookPath, await epubBook({ id: 'reader-notes-book', title: 'Tide Journal', chapters: chapters() }))
    await server.invoke('library_import_books', { paths: [bookPath] })
    ;[{ id: bookId }] = await server.invoke('library_list_books', {})

    browser = await launchBrowser()
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(server.base).origin })
    ;({ page, errors } = await newPage(browser.context))
    await page.goto(server.pageUrl.replace(/#\/$/, `#/reader/${bookId}`))
    await page.waitForFunction(() => {
      const s = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia?._s.get('reader')
      return s && s.status === 'ready' && s.toc.length === 3
    })
    const { toc } = await readerState()

    await create('openingEarlyNote', { type: 'note', chapter: 1, child: 2, excerpt: 'harbour lantern', noteText: 'light', href: toc[0] })
    await create('closingNote', { type: 'note', chapter: 3, child: 2, excerpt: 'Closing words', noteText: 'ends softly', href: toc[2] })
    await create('openingNote', { type: 'note', chapter: 1, child: 3, noteText: 'tide thought', href: toc[0] })
    await create('middleHighlight', { type: 'highlight', chapter: 2, child: 2, excerpt: 'the printer wrote', href: toc[1] })
    await create('openingHighlight', { type: 'highlight', chapter: 1, child: 2, excerpt: 'quiet water', href: toc[0] })
    await create('closingHighlight', { type: 'highlight', chapter: 3, child: 3, excerpt: 'marmalade jar', href: toc[2] })
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true })
  })

  it('titles the reader opened straight from its address with the book title', async () => {
    assert.equal((await page.locator('[data-testid="reader-title"]').textContent()).trim(), 'Tide Journal')
  })

  it('lists the thoughts newest first after a refresh, and sorts them by location', async () => {
    await page.locator('[data-testid="reader-toggle-left"]').click()
    await page.locator('[data-testid="notes-sidebar"]').waitFor()
    await page.locator('[data-testid="notes-refresh"]').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="note-card"]').length === 3)
    // A note without an excerpt is titled by its note text.
    assert.deepEqual(await cardTitles(), ['tide thought', 'Closing words', 'harbour lantern'])

    await page.locator('[data-testid="notes-sort"]').click()
    await page.locator('.n-dropdown-option', { hasText: /^(按书中位置顺序|Position in book)$/ }).click()
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-testid="note-card-title"]')].map((e) => e.textContent.trim()).join('|') ===
        'harbour lantern|tide thought|Closing words',
    )

    await page.locator('[data-testid="notes-tab-highlights"]').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="note-card"]').length === 3)
    // The sort stays by location: chapter order, whatever the creation order.
    assert.deepEqual(await cardTitles(), ['quiet water', 'the printer wrote', 'marmalade jar'])

    // A click on a card goes to its annotation.
    await page.locator(`[data-annotation-id="${created.closingHighlight.id}"]`).click()
    await page.waitForFunction(() => {
      const s = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader')
      return s.chapterKey && s.chapterKey.endsWith('c3.xhtml')
    })
  })

  it('filters with the search box and copies a card', async () => {
    await page.locator('[data-testid="notes-search-toggle"]').click()
    await page.locator('[data-testid="notes-search"]').fill('  MARMALADE ')
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="note-card"]').length === 1)
    await page.locator('[data-testid="note-card-more"]').click()
    await page.locator('.n-dropdown-option', { hasText: /^(复制|Copy)$/ }).click()
    await page.waitForFunction(async () => (await navigator.clipboard.readText()) === 'marmalade jar')
    await page.locator('[data-testid="notes-search-toggle"]').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="note-card"]').length === 3)
  })

  it('edits a thought inline and keeps a blank edit from saving', async () => {
    await page.locator('[data-testid="notes-tab-thoughts"]').click()
    const card = page.locator(`[data-annotation-id="${created.closingNote.id}"]`)
    await card.locator('[data-testid="note-card-more"]').click()
    await page.locator('.n-dropdown-option', { hasText: /^(编辑|Edit)$/ }).click()
    const text = card.locator('[data-testid="note-edit-text"]')
    await text.fill('   ')
    await card.locator('[data-testid="note-edit-save"]').click()
    await text.waitFor() // still open: nothing was saved
    await text.fill('ends softly, then rests')
    await card.locator('[data-testid="note-edit-save"]').click()
    await text.waitFor({ state: 'detached' })
    const stored = (await annotations()).find((a) => a.id === created.closingNote.id)
    assert.equal(stored.noteText, 'ends softly, then rests')
    assert.equal(await card.locator('[data-testid="note-card-text"]').textContent(), 'ends softly, then rests')
  })

  it('deletes every highlight of the tab from the bulk bar after one confirmation', async () => {
    await page.locator('[data-testid="notes-tab-highlights"]').click()
    await page.locator('[data-testid="notes-search-toggle"]').click()
    await page.locator('[data-testid="notes-search"]').fill('quiet')
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="note-card"]').length === 1)
    await page.locator('[data-testid="notes-bulk-toggle"]').click()
    const dialogs = []
    page.once('dialog', (d) => {
      dialogs.push(d.message())
      void d.accept()
    })
    await page.locator('[data-testid="notes-delete-all"]').click()
    await page.locator('[data-testid="notes-empty"]').waitFor()
    assert.equal(dialogs.length, 1)
    assert.match(dialogs[0], /3/) // all three highlights of the tab, not the one shown
    // The shown card goes first; the bulk bar closes once every delete has answered.
    await page.locator('[data-testid="notes-bulk-bar"]').waitFor({ state: 'detached' })
    const left = await annotations()
    assert.deepEqual(left.filter((a) => a.type === 'highlight'), [])
    assert.equal(left.filter((a) => a.type === 'note').length, 3)
  })

  it('closes each popover with Escape and gives focus back to its opener; the contents mark the chapter', async () => {
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName)
    // Contents: the current chapter (the third, reached above) is marked and shown.
    await page.locator('[data-testid="reader-toc-button"]').click()
    const toc = page.locator('[data-testid="reader-toc"]')
    await toc.waitFor()
    assert.deepEqual(await toc.locator('[aria-current="location"]').allTextContents().then((t) => t.map((x) => x.trim())), ['Closing'])
    const fits = await toc.evaluate((panel) => {
      const last = panel.querySelector('.toc-item:last-of-type').getBoundingClientRect()
      const layer = panel.parentElement.getBoundingClientRect()
      return panel.getBoundingClientRect().bottom <= layer.bottom && last.bottom <= window.innerHeight
    })
    assert.ok(fits)
    await page.keyboard.press('Escape')
    await toc.waitFor({ state: 'detached' })
    assert.equal(await focused(), 'reader-toc-button')

    await page.locator('[data-testid="reader-settings-button"]').click()
    await page.locator('[data-testid="reader-settings"]').waitFor()
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="reader-settings"]').waitFor({ state: 'detached' })
    assert.equal(await focused(), 'reader-settings-button')

    // A selection: its colour buttons have names; its note editor closes on Escape.
    await page.evaluate(() => {
      const s = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader')
      const at = { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/6!/4/2/1:0)' } }
      s.selection = { range: { start: at, end: at }, text: 'Closing words', chapterKey: s.chapterKey, viewportRect: { x: 40, y: 120, width: 80, height: 16 } }
    })
    const swatches = page.locator('[data-testid^="reader-highlight-slot-"]')
    await swatches.first().waitFor()
    const names = await swatches.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))
    assert.equal(names.length, 6)
    assert.ok(names.every((n, i) => n && n.includes(String(i + 1))), names.join('|'))
    await page.locator('[data-testid="reader-selection-note"]').click()
    await page.locator('[data-testid="reader-note-text"]').waitFor()
    assert.equal(await focused(), 'reader-note-text')
    // Its button saves, in the catalogue's words.
    assert.match((await page.locator('[data-testid="reader-note-send"]').textContent()).trim(), /^(Save|保存)$/)
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="reader-note-editor"]').waitFor({ state: 'detached' })
    assert.equal(await focused(), 'reader-selection-note')

    // A passage low in the view: the editor goes above it and leaves it visible.
    const rect = await page.evaluate(() => {
      const body = document.querySelector('.viewport__body')
      const s = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader')
      const viewportRect = { x: 200, y: body.clientHeight - 60, width: 120, height: 18 }
      s.selection = { ...s.selection, viewportRect }
      return viewportRect
    })
    await page.locator('[data-testid="reader-selection-note"]').click()
    const editor = page.locator('[data-testid="reader-note-editor"]')
    await editor.waitFor()
    const apart = await editor.evaluate((el, box) => {
      const body = document.querySelector('.viewport__body').getBoundingClientRect()
      const e = el.getBoundingClientRect()
      const b = { left: body.left + box.x, top: body.top + box.y, right: body.left + box.x + box.width, bottom: body.top + box.y + box.height }
      return e.right <= b.left || e.left >= b.right || e.bottom <= b.top || e.top >= b.bottom
    }, rect)
    assert.ok(apart, 'the note editor covers its passage')
    await page.keyboard.press('Escape')
    await editor.waitFor({ state: 'detached' })
    await page.evaluate(() => {
      document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader').selection = null
    })
  })

  it('indexes the book, shows snippets as text and jumps to the chosen hit', async () => {
    await page.locator('[data-testid="reader-search-button"]').click()
    const input = page.locator('[data-testid="book-search-input"]')
    await input.waitFor()
    await input.fill('zephyrine')
    const snippet = page.locator('[data-testid="book-search-snippet"]').first()
    await snippet.waitFor({ timeout: 20000 })
    assert.ok((await server.invoke('search_get_index_state', { args: { bookId } })).chunks > 0)
    assert.match(await snippet.textContent(), /printer wrote <b>zephyrine<\/b> & <img src/)
    assert.deepEqual(await snippet.evaluate((el) => [...el.querySelectorAll('*')].map((e) => e.tagName)), ['MARK'])
    assert.equal(await snippet.locator('mark').textContent(), 'zephyrine')

    // One character empties the results; Enter goes to the first hit and closes.
    await input.fill('z')
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="book-search-hit"]').length === 0)
    await input.fill('zephyrine')
    await page.locator('[data-testid="book-search-hit"]').first().waitFor()
    await input.press('Enter')
    await page.locator('[data-testid="book-search"]').waitFor({ state: 'detached' })
    await page.waitForFunction(() => {
      const s = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader')
      return s.chapterKey && s.chapterKey.endsWith('c2.xhtml')
    })
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
    assert.deepEqual(errors, [])
  })
})
