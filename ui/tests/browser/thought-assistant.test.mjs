// The thought assistant against the real back end and the stand-in's scripted
// chat endpoint, on the user's own endpoint: a scripted answer that lists the
// thought items shows sources labelled with book and chapter (the chapter read
// from the book's contents in a hidden engine that is gone afterwards); the
// PDF source "page:3" opens the reader at page 3; after a reload the session
// shows the same turns; "（" then "@" opens the mentions, and a picked highlight
// travels with the next question; the history opens in a layer below its button.
// On Codex the page takes image files (no page capture). A question whose
// assistant code cannot load ends in an error that frees the input; an own
// endpoint that does not answer is named with its address.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { chatSteps, createChatScript } from '../support/chatStandIn.mjs'
import { startHostedStandIn } from '../support/hostedStandIn.mjs'
import { outlinedPdf, png, readerEpub } from './support/books.mjs'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver } from './support/devserver.mjs'

const FERRY = 'The ferry ran twice a day.'

describe('thought assistant', () => {
  let server, standIn, chat, browser, page, errors, dataDir, epubId, pdfId

  const turns = () => page.locator('[data-testid="assistant-turn"]')
  const openChat = async () => {
    await page.goto(server.pageUrl.replace('#/', '#/chat'))
    await page.locator('[data-testid="thought-assistant"]').waitFor({ timeout: 60000 })
  }

  before(async () => {
    chat = createChatScript()
    standIn = await startHostedStandIn({ dimension: 16, chat: chat.handler })
    dataDir = makeDataDir()
    server = await startDevserver(dataDir)
    const epubPath = path.join(dataDir, 'reader.epub')
    const pdfPath = path.join(dataDir, 'pages.pdf')
    fs.writeFileSync(epubPath, readerEpub())
    const pages = Array.from({ length: 5 }, (_, i) => [`Page ${i + 1} heading`, `Body of page ${i + 1}.`])
    fs.writeFileSync(pdfPath, outlinedPdf({ title: 'Five Pages', pages, outline: [{ title: 'Start', page: 1 }] }))
    await server.invoke('library_import_books', { paths: [epubPath, pdfPath] })
    const books = await server.invoke('library_list_books', {})
    epubId = books.find((b) => b.format === 'epub').id
    pdfId = books.find((b) => b.format === 'pdf').id
    const epubAt = { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/4!/4/4,/1:0,/1:26)' } }
    await server.invoke('reader_create_annotation', {
      args: { bookId: epubId, type: 'highlight', range: { start: epubAt, end: epubAt }, style: { kind: 'highlight', colorSlot: 1 }, excerpt: FERRY, chapterKey: 'OEBPS/c2.xhtml' },
    })
    const pdfAt = { v: 1, format: 'pdf', payload: { page: 3 } }
    await server.invoke('reader_create_annotation', {
      args: { bookId: pdfId, type: 'highlight', range: { start: pdfAt, end: pdfAt }, style: { kind: 'highlight', colorSlot: 2 }, excerpt: 'Body of page 3.', chapterKey: 'page:3' },
    })
    await server.invoke('app_kv_set', { key: 'tolvan.settings.app', value: { aiEndpoint: { baseUrl: `${standIn.baseUrl}/v1`, model: 'own-model' } } })
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    await standIn?.close()
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true })
  })

  it('answers with labelled sources that open the reader, and restores the session', async () => {
    await openChat()
    chat.push(chatSteps.toolCall('list_thought_items', { limit: 5 }), chatSteps.text('Two highlights stand out.'))
    await page.locator('[data-testid="thought-assistant-input"]').fill('What did I highlight?')
    await page.keyboard.press('Enter')
    await turns()
      .nth(0)
      .locator('[data-testid="assistant-citations"]')
      .waitFor({ timeout: 60000 })
      .catch(async (err) => {
        throw new Error(`${err.message}\npage: ${await page.locator('[data-testid="thought-assistant"]').innerText()}\nrequests: ${chat.requests.length}`)
      })
    const sent = chat.requests.at(-1).body
    assert.equal(sent.model, 'own-model')
    assert.ok(sent.messages.some((m) => m.role === 'tool' && String(m.content).includes('thit_001')))

    // Labels: book title and chapter; the EPUB chapter comes from its contents.
    await page
      .waitForFunction(() => document.querySelector('[data-testid="assistant-citations"]')?.textContent?.includes('Chapter Two'), null, { timeout: 60000 })
      .catch(async (err) => {
        throw new Error(`${err.message}\nsources: ${await turns().nth(0).locator('[data-testid="assistant-citations"]').innerText()}\nerrors: ${errors.join(' | ')}`)
      })
    const text = await turns().nth(0).locator('[data-testid="assistant-citations"]').innerText()
    assert.match(text, /Reader Test Book · Chapter Two/)
    assert.match(text, /Five Pages · page:3/)
    await page.waitForFunction(() => document.querySelectorAll('[data-tolvan-thought-toc], [data-tolvan-agent]').length === 0)

    // A reload shows the same turns.
    const before = await turns().evaluateAll((els) => els.map((e) => [e.dataset.turnStatus, e.querySelector('[data-testid="assistant-answer"]')?.textContent?.trim() ?? '']))
    await page.reload()
    await openChat()
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="assistant-turn"]').length === n, before.length)
    const afterReload = await turns().evaluateAll((els) => els.map((e) => [e.dataset.turnStatus, e.querySelector('[data-testid="assistant-answer"]')?.textContent?.trim() ?? '']))
    assert.deepEqual(afterReload, before)

    // "（" then "@" opens the mentions; the picked highlight goes with the question.
    const input = page.locator('[data-testid="thought-assistant-input"]')
    await input.fill('Tell me about ')
    await input.press('End')
    await page.keyboard.type('（')
    await page.keyboard.type('@ferry')
    await page.locator('[data-testid="thought-assistant-mentions"] [data-mention-key^="highlight:"]').waitFor()
    assert.equal(await page.locator('[data-testid="assistant-mention-item"]').count(), 1)
    await page.keyboard.press('Enter')
    await page.locator('[data-testid="thought-assistant-mentions"]').waitFor({ state: 'detached' })
    assert.equal(await input.inputValue(), 'Tell me about （')
    assert.match(await page.locator('[data-testid="thought-assistant-mention-chips"]').innerText(), /Highlight|高亮/)
    chat.push(chatSteps.text('It ran twice a day.'))
    const asked = chat.requests.length
    await page.keyboard.type('）')
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]')[1]?.dataset.turnStatus === 'done')
    assert.ok(chat.requests.slice(asked).some((r) => JSON.stringify(r.body.messages).includes(`Highlight · ${FERRY} (Reader Test Book · OEBPS/c2.xhtml)`)))
    assert.equal(await page.locator('[data-testid="thought-assistant-mention-chips"]').count(), 0)
    assert.match(await turns().nth(1).innerText(), /The ferry ran twice a day\. · Reader Test Book/)

    // The history: a layer over the window, the menu 320 px wide and 12 px below its button.
    await page.locator('[data-testid="thought-assistant-history"]').click()
    const button = await page.locator('[data-testid="thought-assistant-history"]').boundingBox()
    const menu = await page.locator('[data-testid="thought-history-layer"] [data-testid="assistant-history-menu"]').boundingBox()
    assert.equal(Math.round(menu.width), 320)
    assert.equal(Math.round(menu.y - (button.y + button.height)), 12)
    await page.mouse.click(10, 10)
    await page.locator('[data-testid="thought-history-layer"]').waitFor({ state: 'detached' })

    // Images: upload only, offered once the engine is Codex.
    assert.equal(await page.locator('[data-testid="thought-assistant-image-attach"]').count(), 0)
    await page.evaluate(() => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('settings').setAssistantDefaults('codex', null))
    await page.locator('[data-testid="thought-assistant-image-attach"]').waitFor()
    assert.equal(await page.locator('[data-testid="thought-assistant-image-capture"]').count(), 0)
    await page.locator('[data-testid="thought-assistant-image-input"]').setInputFiles({ name: 'chart.png', mimeType: 'image/png', buffer: png(20, 10, [0, 90, 200]) })
    const chip = page.locator('[data-testid="thought-assistant"] footer [data-testid="assistant-image"]')
    await chip.waitFor()
    assert.deepEqual([await chip.innerText(), await chip.getAttribute('data-size')], ['chart.png', '20x10'])

    // The PDF source opens the reader at page 3.
    await page.locator('[data-testid="assistant-citation"]', { hasText: 'Body of page 3.' }).click()
    await page.waitForFunction(() => document.querySelector('[data-testid="reader-page-badge"]')?.textContent?.trim() === '3 / 5', null, { timeout: 60000 })
    assert.deepEqual(errors, [])
  })

  it("a question whose assistant code cannot load fails with its reason and frees the input", async () => {
    const { page: cut, errors: cutErrors } = await newPage(browser.context)
    await cut.route(/\/assets\/assistants-[^/]*\.js$/, (route) => route.abort())
    await cut.goto(server.pageUrl.replace('#/', '#/chat'))
    await cut.locator('[data-testid="thought-assistant"]').waitFor({ timeout: 60000 })
    await cut.locator('[data-testid="thought-assistant-new"]').click()
    await cut.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]').length === 0)
    await cut.locator('[data-testid="thought-assistant-input"]').fill('Anyone there?')
    await cut.keyboard.press('Enter')
    await cut.waitForFunction(() => document.querySelector('[data-testid="assistant-turn"]')?.dataset.turnStatus === 'error')
    assert.notEqual((await cut.locator('[data-testid="thought-assistant-error"]').innerText()).trim(), '')
    for (const id of ['thought-assistant-input', 'thought-assistant-new', 'thought-assistant-history']) {
      assert.equal(await cut.locator(`[data-testid="${id}"]`).isEnabled(), true, id)
    }
    await cut.locator('[data-testid="thought-assistant-send"]').waitFor()
    assert.deepEqual(cutErrors, [])
    await cut.close()
  })

  it('an own endpoint that does not answer is named with its address and where to change it', async () => {
    const settings = await server.invoke('app_kv_get', { key: 'tolvan.settings.app' })
    await server.invoke('app_kv_set', { key: 'tolvan.settings.app', value: { ...settings, assistantEngine: 'zinth', aiEndpoint: { baseUrl: 'http://127.0.0.1:9/v1', model: 'gone-model' } } })
    const { page: dead, errors: deadErrors } = await newPage(browser.context)
    await dead.goto(server.pageUrl.replace('#/', '#/chat'))
    await dead.locator('[data-testid="thought-assistant"]').waitFor({ timeout: 60000 })
    // The session opened last ran on Codex; this question goes to the own endpoint.
    await dead.waitForFunction(() => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('thoughtAi')?.activeSessionId)
    await dead.evaluate(() => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('thoughtAi').setEngine('zinth'))
    await dead.waitForFunction(() => document.querySelector('[data-testid="thought-assistant-engine"]')?.textContent.includes('gone-model'))
    await dead.locator('[data-testid="thought-assistant-input"]').fill('Hello?')
    await dead.keyboard.press('Enter')
    const bar = dead.locator('[data-testid="thought-assistant-error"]')
    await bar.waitFor({ timeout: 60000 })
    assert.match(await bar.innerText(), /http:\/\/127\.0\.0\.1:9\/v1/)
    assert.match(await bar.innerText(), /模型服务商|Model providers/)
    assert.deepEqual(deadErrors, [])
    await dead.close()
    await server.invoke('app_kv_set', { key: 'tolvan.settings.app', value: settings })
  })
})
