// Vectorising benchmark in Debian's Chromium against the development server
// and the loopback embedding endpoint: a 200-chapter EPUB is vectorised from
// the book menu and its time split into chunking (click to the first
// embedding request, which goes out once the first 32 chunks are cut; the
// rest of the cutting overlaps the first requests), waiting for the endpoint, our own work between the
// embedding requests, and the upload. The upload runs alongside the embedding,
// so it is shown twice: the staging calls made while requests were still
// outstanding, and the tail from the last embedding answer to the commit's
// answer, which is what the upload adds to the total. The endpoint answers
// after a fixed delay standing for a hosted service; the overhead is given
// against the measured wait and against that delay alone (requests × delay,
// so time lost around each request counts as ours). Not a test: it prints a
// table and exits 0 unless a step cannot run.
// Needs ui/dist (`npm run build`) and zinth_devserver (ZINTH_BIN_DIR).
//
//   ZINTH_BIN_DIR=/abs/build/bin node bench/vectorize.bench.mjs [--latency 150] [--chapter-bytes 15000] [--runs 1]
import fs from 'node:fs'
import path from 'node:path'
import { startHostedStandIn } from '../tests/support/hostedStandIn.mjs'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { makeDataDir, startDevserver, uiRoot } from '../tests/browser/support/devserver.mjs'
import { bigEpub } from './fixtures.mjs'

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`)
  return i >= 0 ? Number(process.argv[i + 1]) : fallback
}
const LATENCY = arg('latency', 150)
const CHAPTER_BYTES = arg('chapter-bytes', 15000)
const RUNS = arg('runs', 1)
const TARGET_OVERHEAD = 0.15

const ms = (x) => `${Math.round(x)} ms`

// Runs in the page before its scripts: the timing of every embedding request
// and every staging command, each until its answer has been read.
function pageProbes() {
  window.__vbench = { t0: NaN, embeds: [], stage: [] }
  const fetch0 = window.fetch.bind(window)
  window.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input.url
    const stage = /\/ipc\/(vector_stage_[a-z]+)/.exec(url)
    const list = stage ? window.__vbench.stage : /\/embeddings$/.test(url) ? window.__vbench.embeds : null
    if (!list) return fetch0(input, init)
    const rec = { cmd: stage?.[1] ?? 'embeddings', start: performance.now(), end: NaN }
    list.push(rec)
    try {
      // The answer is read here, so that its transfer counts as the request's time.
      const res = await fetch0(input, init)
      const body = await res.arrayBuffer()
      return new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers })
    } finally {
      rec.end = performance.now()
    }
  }
}

async function waitFullTextIndex(server, bookId) {
  const t0 = Date.now()
  while (Date.now() - t0 < 180000) {
    const state = await server.invoke('search_get_index_state', { args: { bookId } }).catch(() => null)
    if (state && state.chunks > 0) return
    await new Promise((r) => setTimeout(r, 250))
  }
  throw new Error('the full-text index of the book was not built within 180 s')
}

async function vectorizeOnce(page, bookId) {
  await page.evaluate(() => {
    window.__vbench.embeds.length = 0
    window.__vbench.stage.length = 0
  })
  await page.locator(`.book-card[data-book-id="${bookId}"] [data-testid="book-more"]`).click()
  await page.evaluate(() => (window.__vbench.t0 = performance.now()))
  await page.locator('.n-dropdown-option', { hasText: '向量化' }).click()
  await page
    .locator(`.book-card[data-book-id="${bookId}"] .vector-dot[data-status="ready"], .book-card[data-book-id="${bookId}"] .vector-dot[data-status="failed"]`)
    .waitFor({ timeout: 600000 })
  return page.evaluate(() => {
    const { t0, embeds, stage } = window.__vbench
    const commit = stage.find((r) => r.cmd === 'vector_stage_commit')
    if (!commit || embeds.length === 0) return null
    const wait = embeds.reduce((n, r) => n + (r.end - r.start), 0)
    const firstEmbed = embeds[0].start
    const lastEmbed = embeds[embeds.length - 1].end
    const begin = stage[0].start
    const backEnd = stage.reduce((n, r) => n + (r.end - r.start), 0)
    const appends = stage.filter((r) => r.cmd === 'vector_stage_append')
    return {
      backEnd,
      overlapped: appends.filter((r) => r.start < lastEmbed).length,
      tail: commit.end - lastEmbed,
      requests: embeds.length,
      appends: appends.length,
      total: commit.end - t0,
      chunking: firstEmbed - t0,
      wait,
      between: lastEmbed - firstEmbed - wait,
      upload: commit.end - begin,
      commit: commit.end - commit.start,
    }
  })
}

async function main() {
  if (!fs.existsSync(path.join(uiRoot, 'dist', 'index.html'))) throw new Error('ui/dist is missing: run `npm run build` first')
  const work = makeDataDir('zinth-vbench-books-')
  const dataDir = makeDataDir('zinth-vbench-data-')
  const epubPath = path.join(work, 'bench-200.epub')
  fs.writeFileSync(epubPath, await bigEpub({ chapters: 200, chapterBytes: CHAPTER_BYTES }))
  const standIn = await startHostedStandIn({ dimension: 1024, latencyMs: LATENCY })
  const server = await startDevserver(dataDir)
  const browser = await launchBrowser()
  try {
    await server.invoke('app_kv_set', {
      key: 'tolvan.settings.app',
      value: { vectorEndpoint: { baseUrl: standIn.plainEmbeddingBase, model: 'baai/bge-m3' } },
    })
    const outcome = await server.invoke('library_import_books', { paths: [epubPath] })
    const bookId = outcome.accepted[0].book.id
    const { page } = await newPage(browser.context)
    await page.addInitScript(pageProbes)
    await page.goto(server.pageUrl)
    await page.locator(`.book-card[data-book-id="${bookId}"]`).waitFor()
    // The shell builds the full-text index after start; vectorise once that is done.
    await waitFullTextIndex(server, bookId)

    const rows = []
    for (let i = 0; i < RUNS; i++) {
      const r = await vectorizeOnce(page, bookId)
      if (!r) throw new Error('the vectorisation did not finish')
      rows.push(r)
    }
    const state = await server.invoke('vector_get_index_state', { args: { bookId } })
    console.log(`vectorising a 200-chapter EPUB (${(fs.statSync(epubPath).size / 1e6).toFixed(1)} MB, ${state.chunkCount} chunks, dim ${state.dim}); endpoint delay ${LATENCY} ms per request`)
    for (const r of rows) {
      const overhead = r.total - r.wait
      const share = overhead / r.total
      const delay = r.requests * LATENCY
      const strict = (r.total - delay) / r.total
      console.log(`  total ${ms(r.total)} = chunking ${ms(r.chunking)} + embedding wait ${ms(r.wait)} (${r.requests} requests) + between requests ${ms(r.between)} + upload tail ${ms(r.tail)} (commit ${ms(r.commit)})`)
      console.log(`  upload: ${r.appends} slices, ${r.overlapped} of them sent while embedding; first staging call to the commit's answer ${ms(r.upload)}; staging calls in the back end ${ms(r.backEnd)}`)
      console.log(`  our overhead ${ms(overhead)} = ${(share * 100).toFixed(1)}% of the total (target <= ${TARGET_OVERHEAD * 100}%) ${share <= TARGET_OVERHEAD ? 'ok' : 'OVER'}`)
      console.log(`  against the endpoint's delay alone (${ms(delay)}): ${ms(r.total - delay)} = ${(strict * 100).toFixed(1)}% of the total`)
    }
  } finally {
    await browser.close()
    await server.stop()
    await standIn.close()
    fs.rmSync(work, { recursive: true, force: true })
    fs.rmSync(dataDir, { recursive: true, force: true })
  }
}

main().catch((err) => {
  console.error(err)
  process.exit(1)
})
