// The reader assistant against the real back end and the stand-in's scripted
// chat endpoint, on the user's own endpoint (nobody signed in): a question whose
// answer first searches the chapter (arguments split over chunks) shows the
// tool step with its purpose, then the answer with sources; a source jumps to
// its place; Stop leaves no error; DSML markup and a refused token end in their
// errors; after a reload the session shows the same turns.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { chatSteps, createChatScript } from '../support/chatStandIn.mjs'
import { startHostedStandIn, vectorFor } from '../support/hostedStandIn.mjs'
import { readerEpub } from './support/books.mjs'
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

    // 2. The source jumps to its place in the book.
    const source = first.locator('[data-testid="assistant-citation"]').first()
    assert.equal(await source.innerText(), FERRY)
    await source.click()
    await readerFrameWith(page, 'ferry ran twice')

    // 3. Stop is a cancel: no error bar, the turn is not failed.
    chat.push(chatSteps.hold('Let me look'))
    await ask('Tell me more')
    await page.locator('[data-testid="reader-assistant-stop"]').click()
    await page.locator('[data-testid="reader-assistant-send"]').waitFor()
    assert.equal(await page.locator('[data-testid="reader-assistant-error"]').count(), 0)
    assert.equal(await turns().nth(1).getAttribute('data-turn-status'), 'canceled')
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

    // 6. After a reload the same session shows the same turns.
    const before = await turns().evaluateAll((els) => els.map((e) => [e.dataset.turnStatus, e.querySelector('[data-testid="assistant-answer"]')?.textContent?.trim() ?? '']))
    await page.reload()
    await openPanel()
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="assistant-turn"]').length === n, before.length)
    const afterReload = await turns().evaluateAll((els) => els.map((e) => [e.dataset.turnStatus, e.querySelector('[data-testid="assistant-answer"]')?.textContent?.trim() ?? '']))
    assert.deepEqual(afterReload, before)
    await page.locator('[data-testid="reader-assistant-history"]').click()
    assert.equal(await page.locator('[data-testid="assistant-history-row"]').count(), 1)
    assert.match(await page.locator('[data-testid="assistant-history-row"]').innerText(), /How often did the ferry run/)

    assert.deepEqual(errors, [])
    assert.ok(!consoleText.some((t) => t.includes('own-model') && t.includes('Bearer')))
  })
})
