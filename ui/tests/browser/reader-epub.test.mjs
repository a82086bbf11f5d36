// The EPUB reader against the real back end: opening from the library, page
// turns, contents, footnotes, saved position, highlights and notes, settings,
// reading time, and a hostile book that must not reach the command bridge.
// Screenshots of the page in a light and a dark theme go to test-output/ui/.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, newPage } from './support/browser.mjs'
import { hostileEpub, outsideReachEpubs, readerEpub } from './support/books.mjs'
import { makeDataDir, startDevserver, uiRoot } from './support/devserver.mjs'
import { readerFrameWith } from './support/readerFrame.mjs'

const shots = path.resolve(uiRoot, '..', 'test-output', 'ui')

describe('EPUB reader', () => {
  let server, browser, page, errors, dataDir, bookDir, cdp
  let bookId, hostileId

  before(async () => {
    dataDir = makeDataDir()
    bookDir = makeDataDir('zinth-reader-books-')
    server = await startDevserver(dataDir)
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    if (process.env.READER_TEST_LOG) page.on('console', (m) => console.log('console:', m.type(), m.text()))
    fs.mkdirSync(shots, { recursive: true })
    const bookPath = path.join(bookDir, 'reader-test.epub')
    const hostilePath = path.join(bookDir, 'hostile.epub')
    fs.writeFileSync(bookPath, readerEpub())
    fs.writeFileSync(hostilePath, hostileEpub())
    const result = await server.invoke('library_import_books', { paths: [bookPath, hostilePath] })
    assert.equal(result.accepted.length, 2, JSON.stringify(result.failed))
    bookId = result.accepted.find((a) => a.book.title === 'Reader Test Book').book.id
    hostileId = result.accepted.find((a) => a.book.title === 'Hostile Book').book.id
    // A controllable clock: reading time is measured between page turns.
    await page.clock.install()
    cdp = await browser.context.newCDPSession(page)
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fs.rmSync(dataDir, { recursive: true, force: true })
    fs.rmSync(bookDir, { recursive: true, force: true })
  })

  const badge = page_ => page_.locator('[data-testid="reader-page-badge"]')
  const chapter = () => page.locator('[data-testid="reader-chapter-title"]')
  const annotations = () => server.invoke('reader_list_annotations', { args: { bookId } })

  /** The reader store's state, read through the app's store registry. */
  const store = (path) =>
    page.evaluate((keys) => {
      let v = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader')
      for (const k of keys) v = typeof v?.[k] === 'function' ? v[k]() : v?.[k]
      return v
    }, path.split('.'))

  const flow = () =>
    page.evaluate(() =>
      document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader').getEngine().view.renderer.getAttribute('flow'),
    )

  const frameWith = (text, p = page) => readerFrameWith(p, text)

  async function waitReady() {
    await page.waitForFunction(() => {
      const app = document.querySelector('#app')?.__vue_app__
      return app?.config.globalProperties.$pinia._s.get('reader')?.status === 'ready'
    })
  }

  /** Selects the text of an element inside a section frame and releases the mouse there. */
  async function selectIn(frame, selector) {
    await frame.evaluate((sel) => {
      const el = document.querySelector(sel)
      const range = document.createRange()
      range.selectNodeContents(el.firstChild)
      range.setEnd(el.firstChild, Math.min(40, el.firstChild.length))
      const s = document.getSelection()
      s.removeAllRanges()
      s.addRange(range)
      document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }))
    }, selector)
  }

  /** Clicks, in page coordinates, the middle of the first line of an element inside a frame. */
  async function clickIn(frame, selector) {
    const box = await (await frame.frameElement()).boundingBox()
    const r = await frame.evaluate((sel) => {
      const el = document.querySelector(sel)
      const range = document.createRange()
      range.selectNodeContents(el.firstChild)
      range.setEnd(el.firstChild, Math.min(40, el.firstChild.length))
      const rect = range.getClientRects()[0]
      return { x: rect.left + Math.min(rect.width / 2, 60), y: rect.top + rect.height / 2 }
    }, selector)
    await page.mouse.click(box.x + r.x, box.y + r.y)
  }

  /** Colours of the annotation drawings in every overlay, closed shadow roots included. */
  async function overlayColours() {
    const { root } = await cdp.send('DOM.getDocument', { depth: -1, pierce: true })
    const out = []
    const stack = [root]
    while (stack.length) {
      const n = stack.pop()
      if (n.nodeName === 'g' && n.attributes) {
        const attrs = {}
        for (let i = 0; i < n.attributes.length; i += 2) attrs[n.attributes[i]] = n.attributes[i + 1]
        if (attrs.fill && attrs.fill !== 'none') out.push(attrs.fill)
        if (attrs.stroke) out.push(attrs.stroke)
      }
      for (const c of [...(n.children ?? []), ...(n.shadowRoots ?? [])]) stack.push(c)
      if (n.contentDocument) stack.push(n.contentDocument)
    }
    return out
  }

  it('opens a book from its library card in a frame that runs no script', async () => {
    await page.goto(server.pageUrl)
    await page.locator(`.book-card[data-book-id="${bookId}"] .book-card__cover, .book-card[data-book-id="${bookId}"]`).first().click()
    await page.waitForURL(/#\/reader\//)
    await waitReady()
    const frame = await frameWith('Call me a careful reader')
    assert.equal(await (await frame.frameElement()).getAttribute('sandbox'), 'allow-same-origin')
    await badge(page).waitFor()
    assert.match(await chapter().textContent(), /Chapter One|Part One/)
    await page.screenshot({ path: path.join(shots, 'reader-epub-light.png') })
  })

  it('turns pages forward and back', async () => {
    const fraction = () => store('locator.payload.fraction')
    const waitFraction = (cmp, value) =>
      page.waitForFunction(
        ([c, v]) => {
          const f = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader').locator.payload.fraction
          return c === '>' ? f > v : f < v
        },
        [cmp, value],
        { polling: 50 },
      )
    const first = await fraction()
    await page.locator('[data-testid="reader-page-right"]').click()
    await waitFraction('>', first)
    const second = await fraction()
    await page.waitForTimeout(150) // the view ignores turns for 100 ms after one
    await page.locator('[data-testid="reader-page-left"]').click()
    await waitFraction('<', second)
  })

  it('jumps through the nested contents and follows a footnote link', async () => {
    await page.locator('[data-testid="reader-toc-button"]').click()
    const toc = page.locator('[data-testid="reader-toc"]')
    const labels = await toc.locator('.toc-item').allTextContents()
    assert.deepEqual(
      labels.map((l) => l.trim()),
      ['Part One', 'Chapter One', 'Chapter Two', '第三章 春天', 'Notes'],
    )
    await toc.locator('.toc-item', { hasText: 'Chapter Two' }).click()
    const two = await frameWith('The ferry ran twice a day')
    await page.waitForFunction(() => document.querySelector('[data-testid="reader-chapter-title"]').textContent.includes('Chapter Two'))
    // The image of the chapter is loaded.
    assert.ok(await two.evaluate(() => document.querySelector('img').complete && document.querySelector('img').naturalWidth > 0))
    await clickIn(two, '#ref1')
    await frameWith('The ferry note')
    await page.waitForFunction(() => document.querySelector('[data-testid="reader-chapter-title"]').textContent.includes('Notes'))

    await page.locator('[data-testid="reader-toc-button"]').click()
    await toc.locator('.toc-item', { hasText: '第三章' }).click()
    await frameWith('春天来了')
    await page.waitForFunction(() => document.querySelector('[data-testid="reader-chapter-title"]').textContent.includes('第三章'))
  })

  it('reopens a book where it was left', async () => {
    await page.waitForTimeout(500) // the debounced position save
    await page.locator('[data-testid="reader-home"]').click()
    await page.waitForURL(/#\/library$/)
    const saved = await server.invoke('reader_get_reading_position', { args: { bookId } })
    assert.equal(saved.locator.payload.chapterLabel, '第三章 春天')
    // The footnote jump reaches the notes at the end of the book. On a busy
    // machine the position may be saved there before the jump back, which
    // marks the book finished and moves it off the library shelf; it then
    // reopens from its address.
    const books = await server.invoke('library_list_books', {})
    if (books.find((b) => b.id === bookId)?.completedAt) {
      await page.goto(server.pageUrl.replace('#/', `#/reader/${bookId}`))
    } else {
      await page.locator(`.book-card[data-book-id="${bookId}"]`).first().click()
    }
    await waitReady()
    await frameWith('春天来了')
    await page.waitForFunction(() => document.querySelector('[data-testid="reader-chapter-title"]').textContent.includes('第三章'))
  })

  it('highlights a selection in a palette colour, and draws it again after a reload', async () => {
    const frame = await frameWith('春天来了')
    await selectIn(frame, 'p')
    await page.locator('[data-testid="reader-selection-toolbar"]').waitFor()
    await page.locator('[data-testid="reader-highlight-slot-2"]').click()
    await page.locator('[data-testid="reader-selection-toolbar"]').waitFor({ state: 'detached' })
    const [a] = await annotations()
    assert.equal(a.type, 'highlight')
    assert.deepEqual([a.style.kind, a.style.colorSlot], ['highlight', 2])
    assert.ok(a.range.start.payload.cfi.startsWith('epubcfi('))
    assert.ok(a.excerpt.startsWith('春天来了'))
    assert.ok((await overlayColours()).includes('#C7F2E1'))

    await page.reload()
    await waitReady()
    await frameWith('春天来了')
    await page.waitForFunction(() => true)
    for (let i = 0; i < 40 && !(await overlayColours()).includes('#C7F2E1'); i++) await page.waitForTimeout(50)
    assert.ok((await overlayColours()).includes('#C7F2E1'), 'highlight drawn after reload')
  })

  it('adds, edits and deletes a note', async () => {
    const frame = await frameWith('春天来了')
    await selectIn(frame, 'p:nth-of-type(3)')
    await page.locator('[data-testid="reader-selection-note"]').click()
    await page.locator('[data-testid="reader-note-text"]').fill('A note on spring')
    await page.locator('[data-testid="reader-note-send"]').click()
    await page.locator('[data-testid="reader-selection-toolbar"]').waitFor({ state: 'detached' })
    let note = (await annotations()).find((a) => a.type === 'note')
    assert.equal(note.noteText, 'A note on spring')
    assert.deepEqual([note.style.kind, note.style.colorSlot], ['squiggly', 6])

    await clickIn(frame, 'p:nth-of-type(3)')
    await page.locator('[data-testid="reader-annotation-toolbar"]').waitFor()
    await page.locator('[data-testid="reader-annotation-note"]').click()
    assert.equal(await page.locator('[data-testid="reader-note-text"]').inputValue(), 'A note on spring')
    await page.locator('[data-testid="reader-note-text"]').fill('A note on spring, edited')
    await page.locator('[data-testid="reader-note-send"]').click()
    await page.locator('[data-testid="reader-annotation-toolbar"]').waitFor({ state: 'detached' })
    note = (await annotations()).find((a) => a.id === note.id)
    assert.equal(note.noteText, 'A note on spring, edited')

    await clickIn(frame, 'p:nth-of-type(3)')
    await page.locator('[data-testid="reader-annotation-delete"]').click()
    await page.locator('[data-testid="reader-annotation-toolbar"]').waitFor({ state: 'detached' })
    assert.equal((await annotations()).filter((a) => a.type === 'note').length, 0)
  })

  it('changes theme, font size and reading mode, and keeps them', async () => {
    await page.locator('[data-testid="reader-settings-button"]').click()
    await page.locator('[data-testid="reader-theme-quiet"]').click()
    await page.locator('[data-testid="reader-settings"] input[type="range"]').evaluate((el) => {
      el.value = '26'
      el.dispatchEvent(new Event('input', { bubbles: true }))
    })
    await page.locator('[data-testid="reader-mode-scroll"]').click()
    const frame = await frameWith('春天来了')
    await frame.waitForFunction(() => {
      const css = document.getElementById('tolvan-reader-preferences')?.textContent ?? ''
      return css.includes('#2B2C2E') && css.includes('font-size: 26px') && css.includes('body, body *')
    })
    assert.equal(await frame.evaluate(() => getComputedStyle(document.documentElement).fontSize), '26px')
    assert.equal(await flow(), 'scrolled')
    await page.locator('.settings-layer').click({ position: { x: 5, y: 300 } })
    // The preferences are saved after a pause: wait until the stored record has them.
    let stored = null
    for (let i = 0; i < 200; i++) {
      stored = await server.invoke('app_kv_get', { key: 'tolvan.settings.readerPreferences' })
      if (stored && stored.theme === 'quiet' && stored.fontSize === 26 && stored.readingMode === 'scroll') break
      await page.waitForTimeout(100)
    }
    assert.deepEqual([stored.theme, stored.fontSize, stored.readingMode], ['quiet', 26, 'scroll'])
    await page.screenshot({ path: path.join(shots, 'reader-epub-dark.png') })

    await page.locator('[data-testid="reader-settings-button"]').click()
    await page.locator('[data-testid="reader-mode-single"]').click()
    assert.equal(await flow(), 'paginated')
    await page.locator('[data-testid="reader-settings-reset"]').click()
    await page.locator('[data-testid="reader-settings-reset"]:disabled').waitFor()
    await page.locator('.settings-layer').click({ position: { x: 5, y: 300 } })
  })

  it('records the time between page turns as a daily reading delta', async () => {
    const year = new Date(await page.evaluate(() => Date.now())).getFullYear()
    const before = await server.invoke('stats_list_year_daily', { args: { year } })
    const total = (list) => list.reduce((s, d) => s + d.activeMs, 0)
    await page.locator('[data-testid="reader-toc-button"]').click()
    await page.locator('[data-testid="reader-toc"] .toc-item', { hasText: 'Chapter One' }).click()
    await frameWith('Call me a careful reader')
    const turn = async () => {
      const f = await store('locator.payload.fraction')
      await page.locator('[data-testid="reader-page-right"]').click()
      await page.waitForFunction(
        (v) => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('reader').locator.payload.fraction !== v,
        f,
        { polling: 50 },
      )
    }
    await turn()
    await page.clock.fastForward('04:00')
    await turn()
    await page.clock.fastForward('04:00')
    await turn()
    await page.locator('[data-testid="reader-home"]').click()
    await page.waitForURL(/#\/library$/)
    const afterList = await server.invoke('stats_list_year_daily', { args: { year } })
    const added = total(afterList) - total(before)
    assert.ok(added >= 8 * 60 * 1000 && added < 10 * 60 * 1000, `added ${added} ms`)
  })

  /** Opens the hostile book in `p` and checks that none of its attacks landed. */
  async function checkHostile(p) {
    const frame = await frameWith('Nothing to see here', p)
    assert.equal(await (await frame.frameElement()).getAttribute('sandbox'), 'allow-same-origin')
    const box = await (await frame.frameElement()).boundingBox()
    const link = await frame.evaluate(() => {
      const r = document.querySelector('#jslink').getBoundingClientRect()
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
    })
    await p.mouse.click(box.x + link.x, box.y + link.y)
    await p.waitForTimeout(300)
    assert.equal(await p.evaluate(() => window.__HOSTILE_RAN), undefined)
    assert.notEqual(await p.title(), 'pwned')
    assert.equal(await server.invoke('app_kv_get', { key: 'tolvan.hostile.mark' }), null)
    assert.equal(await server.invoke('app_kv_get', { key: 'hostile.mark' }), null)
  }

  it('keeps a hostile book away from the command bridge', async () => {
    await page.locator(`.book-card[data-book-id="${hostileId}"]`).first().click()
    await waitReady()
    await checkHostile(page)
    assert.deepEqual(errors, [])

    // Once more with every content policy switched off: the sandbox alone holds.
    const bare = await launchBrowser({ bypassCSP: true })
    try {
      const { page: p } = await newPage(bare.context)
      await p.goto(server.pageUrl.replace('#/', `#/reader/${hostileId}`))
      await checkHostile(p)
    } finally {
      await bare.close()
    }
  })

  it('lets no book page reach outside the book, wherever its head hides', async () => {
    const connections = []
    const requests = []
    const beacon = http.createServer((req, res) => {
      requests.push(req.url)
      res.end()
    })
    beacon.on('connection', () => connections.push(1))
    await new Promise((r) => beacon.listen(0, '127.0.0.1', r))
    try {
      const base = `http://127.0.0.1:${beacon.address().port}`
      const entry = /<script[^>]*src="([^"]+)"/.exec(fs.readFileSync(path.join(uiRoot, 'dist', 'index.html'), 'utf8'))[1]
      const books = outsideReachEpubs({ beacon: base, appScript: new URL(entry, server.base).href })
      const paths = books.map(({ title, data }, i) => {
        const p = path.join(bookDir, `outside-${i}.epub`)
        fs.writeFileSync(p, data)
        return p
      })
      const result = await server.invoke('library_import_books', { paths })
      assert.equal(result.accepted.length, 3, JSON.stringify(result.failed))
      for (const { title } of books) {
        const id = result.accepted.find((a) => a.book.title === title).book.id
        await page.goto(server.pageUrl.replace('#/', `#/reader/${id}`))
        const frame = await frameWith(`Bait page of ${title}`)
        assert.equal(await frame.evaluate(() => document.querySelector('[data-book-bait]').childElementCount), 0, title)
      }
      // The page's own request to the listener comes after every load the book pages asked for.
      await page.evaluate((url) => fetch(url).catch(() => {}), `${base}/after-the-books`)
      while (!requests.includes('/after-the-books')) await new Promise((r) => setTimeout(r, 20))
      assert.deepEqual(requests, ['/after-the-books'])
      assert.equal(connections.length, 1)
      assert.deepEqual(errors, [])
    } finally {
      beacon.closeAllConnections()
      await new Promise((r) => beacon.close(r))
    }
  })
})
