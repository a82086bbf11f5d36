// The library-wide search with and without its vector side, against the real
// back end and the loopback embedding stand-in: full text alone finds a word in
// two books; once an endpoint is configured the query is embedded (with the
// key only in its Authorization header) and a vector hit appears for words the
// text index does not hold; no key ever reaches the page's console.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { epubBook } from '../../bench/fixtures.mjs'
import { startHostedStandIn, vectorFor } from '../support/hostedStandIn.mjs'
import { pdf } from './support/books.mjs'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver } from './support/devserver.mjs'

const WORD = 'brackenholt'
const KEY = 'sk-browser-test-key-0003'
const DIM = 16
const LANTERN = 'The amber lantern swung above the quay.'

describe('global search with the vector side', () => {
  let server, standIn, browser, page, errors, dataDir, epubId
  const consoleText = []
  const globalQueries = []

  const hits = () => page.locator('[data-testid="global-search-hit"]')
  const search = async (text) => {
    await page.locator('[data-testid="sidebar-search"]').click()
    const input = page.locator('[data-testid="global-search-input"]')
    await input.waitFor()
    await input.fill(text)
    return input
  }
  const closeOverlay = async () => {
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="global-search"]').waitFor({ state: 'detached' })
  }
  const waitIndexed = async (bookId) => {
    const deadline = Date.now() + 15000
    while (Date.now() < deadline) {
      const state = await server.invoke('search_get_index_state', { args: { bookId } })
      if (state && state.chunks > 0) return
      await new Promise((r) => setTimeout(r, 150))
    }
    throw new Error(`book ${bookId} was not indexed`)
  }

  before(async () => {
    standIn = await startHostedStandIn({ dimension: DIM, apiKey: KEY })
    dataDir = makeDataDir()
    server = await startDevserver(dataDir)
    const epubPath = path.join(dataDir, 'harbour.epub')
    fs.writeFileSync(
      epubPath,
      await epubBook({
        id: 'vector-search-harbour',
        title: 'Harbour Nights',
        chapters: [{ title: 'Quay', body: `<h1>Quay</h1><p>${LANTERN} Nets of ${WORD} dried on the wall.</p>` }],
      }),
    )
    const pdfPath = path.join(dataDir, 'moor.pdf')
    fs.writeFileSync(pdfPath, pdf(`Moorland ${WORD} survey`))
    await server.invoke('library_import_books', { paths: [epubPath, pdfPath] })
    const books = await server.invoke('library_list_books', {})
    epubId = books.find((b) => b.format === 'epub').id

    // The EPUB's vector index, built from the stand-in's own vectors.
    const chunk = { chapterKey: 'c1.xhtml', chapterTitle: 'Quay', text: LANTERN, textHash: 'h1', vector: vectorFor(LANTERN, DIM) }
    const batch = { bookId: epubId, embeddingModelId: 'baai/bge-m3', dim: DIM }
    await server.invoke('vector_stage_begin', { args: batch })
    await server.invoke('vector_stage_append', { args: { ...batch, chunks: [chunk] } })
    await server.invoke('vector_stage_commit', { args: { bookId: epubId } })

    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    page.on('console', (m) => consoleText.push(m.text()))
    page.on('request', (r) => {
      if (r.url().includes('/ipc/search_query_global')) globalQueries.push(JSON.parse(r.postData() ?? '{}').args)
    })
    await page.goto(server.pageUrl)
    for (const b of books) await waitIndexed(b.id)
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    await standIn?.close()
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true })
  })

  it('finds the word in both books from the text index alone, sending no vector', async () => {
    await search(WORD)
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="global-search-hit"]').length === 2)
    assert.equal(standIn.requests().length, 0)
    assert.ok(globalQueries.length > 0 && globalQueries.every((q) => !('vector' in q)))
    await closeOverlay()
  })

  it('embeds the query once an endpoint is configured and merges the vector hits', async () => {
    await server.invoke('app_kv_set', {
      key: 'tolvan.settings.app',
      value: { vectorEndpoint: { baseUrl: `${standIn.plainEmbeddingBase}/`, model: 'baai/bge-m3' } },
    })
    await server.invoke('app_kv_set', { key: 'secret.settings.vectorEndpoint.apiKey', value: KEY })
    await page.reload()
    globalQueries.length = 0

    await search(WORD)
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="global-search-hit"]').length >= 2)
    const titles = new Set((await hits().locator('.global-search__hit-title').allTextContents()).map((t) => t.split(' · ')[0]))
    assert.deepEqual([...titles].sort(), ['Harbour Nights', `Moorland ${WORD} survey`])
    const [embed] = standIn.requests('/v1/embeddings')
    assert.deepEqual(embed.body.input, [WORD])
    assert.equal(embed.headers.authorization, `Bearer ${KEY}`)
    assert.equal(globalQueries.at(-1).vector.length, DIM)
    assert.equal(globalQueries.at(-1).embeddingModelId, 'baai/bge-m3')
    await closeOverlay()

    // Words the text index does not hold still reach the book through its vectors.
    await search('lanterns quayside')
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="global-search-hit"]').length === 1)
    assert.match(await hits().textContent(), /amber lantern/)
    await closeOverlay()
  })

  it('falls back to full text when the endpoint fails, and no key reaches the console', async () => {
    standIn.script('/v1/embeddings', [{ status: 400, body: { error: { message: `bad key ${KEY.slice(0, 4)}` } } }])
    await search(WORD)
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="global-search-hit"]').length >= 2)
    assert.ok(!('vector' in globalQueries.at(-1)))
    await closeOverlay()

    const printed = consoleText.join('\n')
    assert.ok(!printed.includes(KEY), 'the key never reaches the console')
    assert.ok(!/Bearer\s/i.test(printed), 'no authorisation header reaches the console')
    assert.deepEqual(errors, [])
  })
})
