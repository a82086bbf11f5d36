// The reader assistant against the real back end and the stand-in's scripted
// chat endpoint, on the user's own endpoint (nobody signed in): a question whose
// answer first searches the chapter (arguments split over chunks) shows the
// tool step with its purpose, then the answer with sources; the answer saved
// as a note at its chapter, and a second save refused as a duplicate; a source
// jumps to its place; Stop leaves no error and keeps the text so far, also after a reload; DSML markup and a refused token end
// in their errors; after a reload the session shows the same turns; another
// book opens a conversation of its own, and the first book its own again; a long
// session opens at its end and draws earlier turns as the list scrolls up. Images:
// refused on that engine; on Codex chosen, pasted, dropped and captured from the EPUB view
// and from a PDF page, shown in the composer and in the sent question.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { chatSteps, createChatScript } from '../support/chatStandIn.mjs'
import { startHostedStandIn, vectorFor } from '../support/hostedStandIn.mjs'
import { epub, pdf, png, readerEpub } from './support/books.mjs'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver } from './support/devserver.mjs'
import { readerFrameWith } from './support/readerFrame.mjs'

const DIM = 16
const FERRY = 'The ferry ran twice a day.'

describe('reader assistant', () => {
  let server, standIn, chat, browser, page, errors, dataDir, bookId
  const consoleText = []

  const panel = () => page.locator('[data-testid="reader-assistant"]')
  const turns = () => page.locator('[data-testid="assistant-turn"]')
  const status = () => page.locator('[data-testid="reader-assistant-status"]')
  async function ask(text) {
    await page.locator('[data-testid="reader-assistant-input"]').fill(text)
    await page.keyboard.press('Enter')
  }
  async function openPanel() {
    await page.goto(server.pageUrl.replace('#/', `#/reader/${bookId}`))
    await page.locator('[data-testid="reader-page-badge"]').waitFor({ timeout: 60000 })
    await page.locator('[data-testid="reader-toggle-right"]').click()
    await panel().waitFor()
  }
  const idle = () => page.waitForFunction(() => document.querySelector('[data-testid="reader-assistant-status"]')?.dataset.status !== 'generating' && document.querySelector('[data-testid="reader-assistant-status"]')?.dataset.status !== 'thinking')

  before(async () => {
    chat = createChatScript()
    standIn = await startHostedStandIn({ dimension: DIM, chat: chat.handler })
    dataDir = makeDataDir()
    server = await startDevserver(dataDir)
    const epubPath = path.join(dataDir, 'reader.epub')
    fs.writeFileSync(epubPath, readerEpub())
    await server.invoke('library_import_books', { paths: [epubPath] })
    bookId = (await server.invoke('library_list_books', {}))[0].id
    const batch = { bookId, embeddingModelId: 'baai/bge-m3', dim: DIM }
    const chunks = [
      { chapterKey: 'c2.xhtml', chapterTitle: 'Chapter Two', cfi: 'epubcfi(/6/4!/4/4,/1:0,/1:26)', text: FERRY, textHash: 'h1', vector: vectorFor(FERRY, DIM) },
      { chapterKey: 'c1.xhtml', chapterTitle: 'Chapter One', cfi: 'epubcfi(/6/2!/4/4,/1:0,/1:10)', text: 'Call me a careful reader of rivers.', textHash: 'h2', vector: vectorFor('rivers', DIM) },
    ]
    await server.invoke('vector_stage_begin', { args: batch })
    await server.invoke('vector_stage_append', { args: { ...batch, chunks } })
    await server.invoke('vector_stage_commit', { args: { bookId } })
    // The user's own endpoints; nobody is signed in to the hosted service.
    await server.invoke('app_kv_set', {
      key: 'tolvan.settings.app',
      value: {
        aiEndpoint: { baseUrl: `${standIn.baseUrl}/v1`, model: 'own-model' },
        vectorEndpoint: { baseUrl: standIn.plainEmbeddingBase, model: 'baai/bge-m3' },
      },
    })
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    page.on('console', (m) => {
      consoleText.push(m.text())
      if (process.env.READER_TEST_LOG) console.log('console:', m.type(), m.text())
    })
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    await standIn?.close()
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true })
  })

  it('asks, shows the tool step and the answer with sources, jumps, stops, fails clearly and restores', async () => {
    await openPanel()
    await page.waitForFunction(() => document.querySelector('[data-testid="reader-assistant-index"]')?.dataset.index === 'ready')
    // Signed out, the engine chooser names the own endpoint's model, and the line says what a question reads.
    await page
      .waitForFunction(() => document.querySelector('[data-testid="reader-assistant-engine"]')?.textContent.includes('own-model'), null, { timeout: 10000 })
      .catch(async (err) => {
        const state = await page.evaluate(() => {
          const p = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
          return JSON.stringify({ ai: p._s.get('settings')?.aiEndpoint, ready: p._s.get('settings')?.ready, logged: p._s.get('zinth')?.isLoggedIn })
        })
        throw new Error(`${err.message}\nengine: ${await page.locator('[data-testid="reader-assistant-engine"]').innerText()} ${state}`)
      })
    assert.match(await page.locator('[data-testid="reader-assistant-scope-line"]').innerText(), /whole book|全书/)

    // 1. A chapter search whose arguments arrive in four chunks, then the streamed answer.
    chat.push(
      chatSteps.toolCall('vector_search_chapter', { bookId, chapterKey: 'c2.xhtml', query: 'ferry', k: 4 }, { parts: 4 }),
      chatSteps.text('[PLAN] answer from the hit\nThe ferry ran **twice** a day, per chapter two.'),
    )
    await ask('How often did the ferry run?')
    const first = turns().nth(0)
    await first
      .locator('[data-testid="assistant-answer"]')
      .getByText('twice')
      .waitFor()
      .catch(async (err) => {
        throw new Error(`${err.message}\npanel: ${await panel().innerText()}\nrequests: ${chat.requests.length}`)
      })
    assert.equal(await first.locator('strong').innerText(), 'twice')
    assert.doesNotMatch(await first.locator('[data-testid="assistant-answer"]').innerText(), /\[PLAN\]/)
    await first.locator('[data-testid="assistant-work-log"] summary').click()
    const step = first.locator('[data-step-type="tool"]')
    assert.match(await step.innerText(), /semantic search in the current chapter|当前章节做语义检索/)
    const sent = chat.requests.at(-1).body
    assert.equal(sent.model, 'own-model')
    assert.ok(sent.messages.some((m) => m.role === 'tool' && String(m.content).includes('hit_001')))
    assert.equal(chat.requests.at(-1).headers['x-client-signature'], undefined)

    // The answer saved as a note where it was asked; a second save is a duplicate.
    await first.locator('[data-testid="assistant-save-note"]').click()
    await page.locator('.n-message', { hasText: '已存为笔记' }).waitFor()
    const notes = (await server.invoke('reader_list_annotations', { args: { bookId } })).filter((a) => a.type === 'note')
    assert.equal(notes.length, 1)
    assert.match(notes[0].noteText, /^The ferry ran \*\*twice\*\* a day/)
    assert.deepEqual([notes[0].style.kind, notes[0].style.colorSlot], ['squiggly', 6])
    await first.locator('[data-testid="assistant-save-note"]').click()
    await page.locator('.n-message', { hasText: '这条回答已在此处存为笔记' }).waitFor()
    assert.equal((await server.invoke('reader_list_annotations', { args: { bookId } })).filter((a) => a.type === 'note').length, 1)

    // 2. The source jumps to its place in the book.
    const source = first.locator('[data-testid="assistant-citation"]').first()
    assert.equal(await source.innerText(), FERRY)
    await source.click()
    await readerFrameWith(page, 'ferry ran twice')

    // 3. Stop is a cancel: no error bar, the turn is not failed, it says so and keeps the text so far.
    chat.push(chatSteps.hold('Let me look'))
    await ask('Tell me more')
    await turns().nth(1).locator('[data-testid="assistant-work-log"]').waitFor()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]')[1]?.textContent.includes('Let me look'))
    await page.locator('[data-testid="reader-assistant-stop"]').click()
    await page.locator('[data-testid="reader-assistant-send"]').waitFor()
    assert.equal(await page.locator('[data-testid="reader-assistant-error"]').count(), 0)
    assert.equal(await turns().nth(1).getAttribute('data-turn-status'), 'canceled')
    assert.equal(await turns().nth(1).locator('[data-testid="assistant-answer"]').innerText(), 'Let me look')
    await turns().nth(1).locator('[data-testid="assistant-turn-stopped"]').waitFor()
    chat.releaseAll()

    // 4. DSML markup instead of tool calls.
    chat.push(chatSteps.dsml())
    await ask('Use your tools')
    await page.locator('[data-testid="reader-assistant-error"]').waitFor()
    assert.match(await page.locator('[data-testid="reader-assistant-error"]').innerText(), /DSML/)
    assert.equal(await turns().nth(2).getAttribute('data-turn-status'), 'error')

    // 5. A refused token fails the turn with the service's code.
    chat.push(chatSteps.refuse(401, 'invalid_token'))
    await ask('Again')
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]')[3]?.dataset.turnStatus === 'error')
    assert.match(await page.locator('[data-testid="reader-assistant-error"]').innerText(), /invalid_token/)
    await idle()

    // 6. After a reload the same session shows the same turns (once the page's writes of the last turn are in).
    const before = await turns().evaluateAll((els) => els.map((e) => [e.dataset.turnStatus, e.querySelector('[data-testid="assistant-answer"]')?.textContent?.trim() ?? '']))
    const [session] = await server.invoke('ai_chat_list_sessions', { args: { kind: 'reader' } })
    for (;;) {
      const stored = await server.invoke('ai_chat_get_session', { args: { sessionId: session.id } })
      if (stored.turns.map((row) => row.payload.turn.status).join() === before.map(([status]) => status).join()) break
      await new Promise((r) => setTimeout(r, 50))
    }
    await page.reload()
    await openPanel()
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="assistant-turn"]').length === n, before.length)
    const afterReload = await turns().evaluateAll((els) => els.map((e) => [e.dataset.turnStatus, e.querySelector('[data-testid="assistant-answer"]')?.textContent?.trim() ?? '']))
    assert.deepEqual(afterReload, before)
    // The stopped turn came back with its partial answer.
    assert.deepEqual(afterReload[1], ['canceled', 'Let me look'])
    await page.locator('[data-testid="reader-assistant-history"]').click()
    assert.equal(await page.locator('[data-testid="assistant-history-row"]').count(), 1)
    assert.match(await page.locator('[data-testid="assistant-history-row"]').innerText(), /How often did the ferry run/)

    await page.locator('[data-testid="reader-assistant-history"]').click()

    // 7. Another book opens a conversation of its own, not the last one; back in the first book, its own again.
    const secondPath = path.join(dataDir, 'second.epub')
    fs.writeFileSync(secondPath, epub({ title: 'Second Book', author: 'Someone Else', id: 'second-book' }))
    await server.invoke('library_import_books', { paths: [secondPath] })
    const secondId = (await server.invoke('library_list_books', {})).find((b) => b.title === 'Second Book').id
    const sessionsOf = async (book) => server.invoke('ai_chat_list_sessions', { args: { kind: 'reader', bookId: book } })
    const showBook = async (id) => {
      await page.goto(server.pageUrl.replace('#/', `#/reader/${id}`))
      await page.locator('[data-testid="reader-page-badge"]').waitFor({ timeout: 60000 })
      if (!(await panel().isVisible())) await page.locator('[data-testid="reader-toggle-right"]').click()
      await panel().waitFor()
    }
    await showBook(secondId)
    while (!(await sessionsOf(secondId)).length) await new Promise((r) => setTimeout(r, 50))
    await page.waitForFunction(() => !document.querySelector('[data-testid="reader-assistant-history"]')?.disabled)
    assert.equal(await turns().count(), 0)
    chat.push(chatSteps.text('A second book.'))
    await ask('What is this book about?')
    await page.waitForFunction(() => document.querySelector('[data-testid="assistant-turn"]')?.dataset.turnStatus === 'done')
    const second = JSON.stringify(chat.requests.at(-1).body.messages)
    assert.ok(second.includes(`BookId: ${secondId}`))
    assert.ok(!second.includes('How often did the ferry run'), 'the first book\'s exchange is not sent with the second')
    assert.equal((await sessionsOf(bookId)).length, 1)
    await showBook(bookId)
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="assistant-turn"]').length === n, before.length)
    assert.match(await turns().nth(0).innerText(), /How often did the ferry run/)

    await images(page, server, dataDir, { panel, turns, ask })

    assert.deepEqual(errors, [])
    assert.ok(!consoleText.some((t) => t.includes('own-model') && t.includes('Bearer')))
  })

  it('opens a long session at its end with its last turns drawn, and draws earlier ones as the list scrolls up', async () => {
    const long = await server.invoke('ai_chat_create_session', { args: { kind: 'reader', title: 'Long session', engine: 'zinth' } })
    const t0 = Date.now() - 86_400_000
    for (let i = 0; i < 45; i++) {
      const turn = {
        id: `long-${i}`, createdAt: t0 + i, mode: 'custom', question: `Long question ${i}?`, anchorSelection: null, references: [],
        assistant: { answerMarkdown: `Answer ${i}.`, citations: [], actions: [], keyPoints: [], followUps: [] },
        timeline: [{ id: `n${i}`, type: 'note', text: 'Looking.', createdAt: t0, updatedAt: t0 }], status: 'done', error: null,
      }
      await server.invoke('ai_chat_upsert_turn', { args: { sessionId: long.id, turnId: turn.id, createdAt: turn.createdAt, payload: { v: 1, kind: 'reader', turn } } })
    }
    if (!(await panel().isVisible())) await openPanel()
    await page.locator('[data-testid="reader-assistant-history"]').click()
    await page.locator('[data-testid="assistant-history-row"]', { hasText: 'Long session' }).click()
    const list = page.locator('[data-testid="reader-assistant-turns"]')
    const lastInView = () =>
      list.evaluate((box) => {
        const all = box.querySelectorAll('[data-testid="assistant-turn"]')
        const last = all[all.length - 1]
        if (!last?.textContent.includes('Long question 44?')) return false
        const b = box.getBoundingClientRect()
        const r = last.getBoundingClientRect()
        return r.bottom <= b.bottom + 1 && r.bottom > b.top
      })
    await page.waitForFunction(() => document.querySelector('[data-testid="assistant-turn"]')?.textContent.includes('Long question 33?')).catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify(await turns().evaluateAll((els) => els.map((e) => e.textContent.slice(0, 40))))}`)
    })
    await assert.doesNotReject(async () => {
      for (let i = 0; !(await lastInView()); i++) {
        if (i > 100) throw new Error('the last turn never came into view')
        await new Promise((r) => setTimeout(r, 50))
      }
    })
    assert.equal(await turns().count(), 12)

    // Scrolled to the top: the twenty turns before join above, and the turn that was at the top stays in view.
    await list.evaluate((box) => (box.scrollTop = 0))
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]').length === 32, null, { timeout: 5000 }).catch(async (err) => {
      throw new Error(`${err.message}: ${await turns().count()} ${await list.evaluate((b) => [b.scrollTop, b.scrollHeight, b.clientHeight].join())}`)
    })
    await page.waitForFunction(() => {
      const box = document.querySelector('[data-testid="reader-assistant-turns"]')
      const top = [...box.querySelectorAll('[data-testid="assistant-turn"]')].find((e) => e.textContent.includes('Long question 33?'))
      const b = box.getBoundingClientRect()
      const r = top.getBoundingClientRect()
      return box.scrollTop > 0 && r.bottom > b.top && r.top < b.bottom
    })
    await list.evaluate((box) => (box.scrollTop = 0))
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]').length === 45)
    assert.match(await turns().first().evaluate((e) => e.textContent), /Long question 0\?/)
    assert.deepEqual(errors, [])
  })
})

// Files handed to the page as a paste or a drop would hand them.
async function transfer(page, kind, selector, files) {
  const list = files.map((f) => ({ name: f.name, type: f.mimeType, data: f.buffer.toString('base64') }))
  await page.evaluate(
    ({ kind, selector, list }) => {
      const dt = new DataTransfer()
      for (const f of list) dt.items.add(new File([Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0))], f.name, { type: f.type }))
      const init = { bubbles: true, cancelable: true }
      const event = kind === 'paste' ? new ClipboardEvent('paste', { ...init, clipboardData: dt }) : new DragEvent('drop', { ...init, dataTransfer: dt })
      document.querySelector(selector).dispatchEvent(event)
    },
    { kind, selector, list },
  )
}

/** Drags a rectangle over the capture layer, `from` and `to` relative to `box`. */
async function drag(page, box, from, to) {
  await page.mouse.move(box.x + from[0], box.y + from[1])
  await page.mouse.down()
  await page.mouse.move(box.x + to[0], box.y + to[1], { steps: 4 })
  await page.mouse.up()
}

/** How many pixels of an attached image are not transparent. */
const paintedPixels = (chip) =>
  chip.evaluate(async (el) => {
    const img = el.querySelector('img')
    await img.decode()
    const c = document.createElement('canvas')
    c.width = img.naturalWidth
    c.height = img.naturalHeight
    const ctx = c.getContext('2d')
    ctx.drawImage(img, 0, 0)
    const data = ctx.getImageData(0, 0, c.width, c.height).data
    let n = 0
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n++
    return n
  })

async function images(page, server, dataDir, { panel, turns, ask }) {
  const input = '[data-testid="reader-assistant-input"]'
  const chips = () => page.locator('[data-testid="reader-assistant"] footer [data-testid="assistant-image"]')
  const chipFacts = () => chips().evaluateAll((els) => els.map((e) => [e.innerText.trim(), e.dataset.kind, e.dataset.size, e.dataset.mediaType]))
  const count = (n) => page.waitForFunction((n) => document.querySelectorAll('[data-testid="reader-assistant"] footer [data-testid="assistant-image"]').length === n, n)
  const red = (name, w, h) => ({ name, mimeType: 'image/png', buffer: png(w, h, [200, 40, 40]) })

  // The own endpoint's engine takes no images: a paste warns and attaches nothing.
  assert.equal(await page.locator('[data-testid="reader-assistant-image-attach"]').count(), 0)
  await transfer(page, 'paste', input, [red('early.png', 8, 8)])
  await page.locator('.n-message', { hasText: /Claude Code/ }).waitFor()
  assert.equal(await chips().count(), 0)

  // On Codex: two chosen files (one scaled to 1600 px, an SVG made PNG), a paste and a drop.
  await page.evaluate(() => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('settings').setAssistantDefaults('codex', null))
  await page.locator('[data-testid="reader-assistant-image-attach"]').waitFor()
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="teal"/></svg>'
  await page.locator('[data-testid="reader-assistant-image-input"]').setInputFiles([red('wide.png', 2000, 1000), { name: 'shape.svg', mimeType: 'image/svg+xml', buffer: Buffer.from(svg) }])
  await count(2)
  assert.deepEqual(await chipFacts(), [
    ['wide.png', 'upload', '1600x800', 'image/png'],
    ['shape.svg', 'upload', '40x30', 'image/png'],
  ])
  await transfer(page, 'paste', input, [red('pasted.png', 12, 10)])
  await count(3)
  await transfer(page, 'drop', '[data-testid="reader-assistant-turns"]', [red('dropped.png', 10, 12), { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hi') }])
  await page.locator('.n-message', { hasText: 'notes.txt (text/plain)' }).waitFor()
  await count(4)
  assert.deepEqual((await chipFacts()).slice(2).map((c) => c.slice(0, 3)), [['pasted.png', 'upload', '12x10'], ['dropped.png', 'upload', '10x12']])
  await chips().nth(0).locator('[data-testid="assistant-image-remove"]').click()
  await count(3)

  // Capture of the EPUB view: Escape ends without an image, a drag over the text gives one.
  await page.locator('[data-testid="reader-assistant-image-capture"]').click()
  await page.locator('[data-testid="reader-capture-layer"]').waitFor()
  await page.keyboard.press('Escape')
  await page.locator('[data-testid="reader-capture-layer"]').waitFor({ state: 'detached' })
  await page.locator('[data-testid="reader-assistant-image-capture"]').click()
  const layer = await page.locator('[data-testid="reader-capture-layer"]').boundingBox()
  await drag(page, layer, [10, 10], [Math.min(layer.width - 10, 420), Math.min(layer.height - 10, 260)])
  await count(4)
  const view = chips().nth(3)
  assert.equal(await view.getAttribute('data-kind'), 'reader_view')
  assert.ok((await paintedPixels(view)) > 50, 'the captured view shows the book text')

  // Sending on Codex: the images travel with the question and show in its bubble (the dev
  // server has no adapter, so the run fails to launch); the composer is emptied.
  const before = await turns().count()
  await ask('What do these show?')
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid="assistant-turn"]').length === n + 1 && document.querySelectorAll('[data-testid="assistant-turn"]')[n].dataset.turnStatus === 'error', before)
  assert.equal(await turns().nth(before).locator('[data-testid="assistant-image"]').count(), 4)
  assert.equal(await chips().count(), 0)

  // Capture from a PDF page: the crop of its canvas.
  const pdfPath = path.join(dataDir, 'capture.pdf')
  fs.writeFileSync(pdfPath, pdf('Capture Page'))
  await server.invoke('library_import_books', { paths: [pdfPath] })
  const pdfId = (await server.invoke('library_list_books', {})).find((b) => b.format === 'pdf').id
  await page.goto(server.pageUrl.replace('#/', `#/reader/${pdfId}`))
  await page.reload()
  const canvas = page.locator('.tolvan-pdf-viewer .page[data-page-number="1"] canvas')
  await canvas.waitFor({ timeout: 60000 }).catch(async (err) => {
    const state = await page.evaluate(() => [location.hash, document.querySelector('[data-testid="reader-canvas"]')?.outerHTML.slice(0, 1500)])
    throw new Error(`${err.message}\n${JSON.stringify(state)}`)
  })
  if (!(await panel().isVisible())) await page.locator('[data-testid="reader-toggle-right"]').click()
  await page.locator('[data-testid="reader-assistant-image-capture"]').click()
  const pageBox = await canvas.boundingBox()
  await page.locator('[data-testid="reader-capture-layer"]').waitFor()
  await drag(page, pageBox, [5, 5], [Math.min(pageBox.width - 5, 200), 120])
  await count(1)
  const [label, kind] = (await chipFacts())[0]
  assert.equal(kind, 'reader_page')
  assert.match(label, /1/)
  assert.ok((await paintedPixels(chips().nth(0))) > 50)
}
