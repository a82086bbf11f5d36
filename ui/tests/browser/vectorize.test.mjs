// Vectorising books from the library's book menu against the real back end
// and the loopback embedding endpoint: the dot, the stored states, the back
// end's index state and its dimension, refused chunks, a failure mid-book and
// the retry after it.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { answers, startHostedStandIn, vectorFor } from '../support/hostedStandIn.mjs'
import { launchBrowser, newPage } from './support/browser.mjs'
import { outlinedPdf, readerEpub } from './support/books.mjs'
import { makeDataDir, startDevserver } from './support/devserver.mjs'

const DIM = 12
const EMBEDDINGS = '/v1/embeddings'

describe('vectorising from the book menu', () => {
  let server, browser, page, errors, standIn, dataDir, booksDir, epubId, pdfId

  before(async () => {
    standIn = await startHostedStandIn({ dimension: DIM, blockInputsContaining: ['FORBIDDEN'] })
    dataDir = makeDataDir()
    booksDir = makeDataDir('zinth-vector-books-')
    const epubPath = path.join(booksDir, 'reader.epub')
    fs.writeFileSync(epubPath, readerEpub())
    const pdfPath = path.join(booksDir, 'outlined.pdf')
    const line = 'The harbour lantern kept its steady light through the long winter night.'
    fs.writeFileSync(
      pdfPath,
      outlinedPdf({
        title: 'Vector PDF',
        pages: [
          ['Opening', ...Array(8).fill(line)],
          ['Middle', 'A FORBIDDEN line the endpoint refuses.', ...Array(4).fill(line)],
          ['Closing', ...Array(8).fill(line)],
        ],
        outline: [
          { title: 'Opening', page: 1 },
          { title: 'Closing', page: 3 },
        ],
      }),
    )
    server = await startDevserver(dataDir)
    await server.invoke('app_kv_set', {
      key: 'tolvan.settings.app',
      value: { vectorEndpoint: { baseUrl: standIn.plainEmbeddingBase, model: 'baai/bge-m3' } },
    })
    const outcome = await server.invoke('library_import_books', { paths: [epubPath, pdfPath] })
    const ids = Object.fromEntries(outcome.accepted.map((a) => [a.book.format, a.book.id]))
    epubId = ids.epub
    pdfId = ids.pdf
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    await page.goto(server.pageUrl)
    await page.locator(`.book-card[data-book-id="${pdfId}"]`).waitFor()
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    await standIn?.close()
    for (const dir of [dataDir, booksDir]) if (dir) fs.rmSync(dir, { recursive: true, force: true })
  })

  const dot = (id) => page.locator(`.book-card[data-book-id="${id}"] .vector-dot`)
  const storedState = async (id) => (await server.invoke('app_kv_get', { key: 'tolvan.vector.index.state' }))?.[id]

  async function vectorize(id) {
    await page.locator(`.book-card[data-book-id="${id}"] [data-testid="book-more"]`).click()
    await page.locator('.n-dropdown-option', { hasText: '向量化' }).click()
  }

  async function expectReady(id, toast) {
    await page.locator(`.book-card[data-book-id="${id}"] .vector-dot[data-status="ready"]`).waitFor({ timeout: 30000 })
    await page.locator('.n-message', { hasText: toast }).first().waitFor()
    const state = await server.invoke('vector_get_index_state', { args: { bookId: id } })
    assert.equal(state.status, 'ready')
    assert.equal(state.dim, DIM)
    assert.equal(state.embeddingModelId, 'baai/bge-m3')
    assert.ok(state.chunkCount > 0)
    const stored = await storedState(id)
    assert.deepEqual([stored.status, stored.progress, stored.error], ['ready', 100, null])
    return state
  }

  it('vectorises an EPUB: the dot turns ready and the index answers queries of its dimension only', async () => {
    await vectorize(epubId)
    const state = await expectReady(epubId, '向量化完成')
    const texts = standIn.requests(EMBEDDINGS).flatMap((r) => r.body.input)
    assert.equal(texts.length, state.chunkCount)
    assert.ok(texts.every((t) => t.length <= 300))

    const hits = await server.invoke('vector_query_book', { args: { bookId: epubId, vector: vectorFor('river ferry', DIM), limit: 5 } })
    assert.ok(hits.length > 0)
    assert.ok(hits.every((h) => h.bookId === epubId && typeof h.cfi === 'string'))
    await assert.rejects(
      server.invoke('vector_query_book', { args: { bookId: epubId, vector: vectorFor('river ferry', DIM + 4) } }),
      /dim_mismatch/,
    )
  })

  it('vectorises a PDF, skipping the one chunk the endpoint refuses', async () => {
    standIn.clearLog()
    await vectorize(pdfId)
    const state = await expectReady(pdfId, '已跳过 1 段')
    const hits = await server.invoke('vector_query_book', { args: { bookId: pdfId, vector: vectorFor('harbour lantern', DIM), limit: 20 } })
    assert.equal(hits.length, state.chunkCount)
    const pages = new Set(hits.map((h) => h.page))
    assert.ok(!pages.has(2), 'the refused page holds no chunk')
    assert.ok(pages.has(1) && pages.has(3))
    assert.ok(hits.every((h) => h.cfi === null && h.chapterKey === `page:${h.page}`))
  })

  it('marks the book failed when the endpoint fails mid-book, and a retry succeeds', async () => {
    standIn.clearLog()
    standIn.script(EMBEDDINGS, ['pass', answers.status(400, { error: { message: 'stand-in bad request' } })])
    await vectorize(epubId)
    await page.locator(`.book-card[data-book-id="${epubId}"] .vector-dot[data-status="failed"]`).waitFor({ timeout: 30000 })
    await page.locator('.n-message', { hasText: 'stand-in bad request' }).first().waitFor()
    const failed = await storedState(epubId)
    assert.equal(failed.status, 'failed')
    assert.match(failed.error, /^向量化失败 \(400\): stand-in bad request$/)
    assert.ok(failed.progress >= 20 && failed.progress < 80, `progress ${failed.progress}`)
    assert.equal(standIn.requests(EMBEDDINGS).length, 2)
    // The earlier index stays in place until a build succeeds.
    assert.equal((await server.invoke('vector_get_index_state', { args: { bookId: epubId } })).status, 'ready')

    await vectorize(epubId)
    await expectReady(epubId, '向量化完成')
    assert.deepEqual(errors, [])
  })
})
