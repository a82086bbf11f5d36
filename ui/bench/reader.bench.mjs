// Reader benchmark in Debian's Chromium against the development server:
// open-to-first-page of a 200-chapter EPUB and a 300-page PDF, page-turn
// latency, and full-text indexing of the EPUB with the longest main-thread
// task while it runs. Not a test: it prints a table and exits 0 unless a step
// cannot run at all. Needs a built front end (ui/dist) and zinth_devserver
// (ZINTH_BIN_DIR); `npm run bench:reader` builds the front end first.
//
//   ZINTH_BIN_DIR=/abs/build/bin node bench/reader.bench.mjs [--turns 40] [--opens 3]
import fs from 'node:fs'
import path from 'node:path'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { makeDataDir, startDevserver, uiRoot } from '../tests/browser/support/devserver.mjs'
import { MARKER_WORD, bigEpub, bigPdf } from './fixtures.mjs'

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`)
  return i >= 0 ? Number(process.argv[i + 1]) : fallback
}
const TURNS = arg('turns', 40)
const OPENS = arg('opens', 3)

const TARGETS = { openMs: 800, turnP95Ms: 100, indexMs: 10000, longTaskMs: 200 }

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : NaN
}
const ms = (x) => (Number.isFinite(x) ? `${Math.round(x)} ms` : 'n/a')

// Runs in the page before any of its scripts: long tasks and the timing of
// every command the page sends to the development server.
function pageProbes() {
  window.__bench = {
    longTasks: [],
    ipc: [],
    // The reader's state store, reached through the mounted application.
    store: () => document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia?._s.get('reader') ?? null,
    // A PDF page counts as shown once the viewer has put its canvas in place.
    pageShown: (s) => s.bookFormat !== 'pdf' || !!document.querySelector(`.page[data-page-number="${s.page}"] canvas`),
  }
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__bench.longTasks.push({ start: e.startTime, duration: e.duration })
    }).observe({ type: 'longtask', buffered: true })
  } catch {
    /* no long-task timing in this browser */
  }
  const fetch0 = window.fetch.bind(window)
  window.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input.url
    const m = /\/ipc\/([a-z0-9_]+)/.exec(url)
    if (!m) return fetch0(input, init)
    const rec = { cmd: m[1], start: performance.now(), end: NaN, body: null }
    if (m[1].startsWith('search_')) {
      try {
        const parsed = JSON.parse(init?.body ?? 'null')
        const args = parsed?.args ?? {}
        rec.body = { bookId: args.bookId ?? null, chunks: Array.isArray(args.chunks) ? args.chunks.length : null }
      } catch {
        /* not JSON */
      }
    }
    window.__bench.ipc.push(rec)
    try {
      return await fetch0(input, init)
    } finally {
      rec.end = performance.now()
    }
  }
}

/** Resolves in the page once the reader shows a first page of the open book. */
async function waitFirstPage(page, bookId, timeoutMs = 30000) {
  return page.evaluate(
    async ({ bookId, timeoutMs }) => {
      const store = window.__bench.store
      const t0 = performance.now()
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      while (performance.now() - t0 < timeoutMs) {
        const s = store()
        if (s && s.bookId === bookId && s.status === 'error') throw new Error(`open failed: ${s.error}`)
        if (s && s.bookId === bookId && s.status === 'ready' && s.locator && window.__bench.pageShown(s)) {
          await frames()
          return performance.now()
        }
        await new Promise((r) => setTimeout(r, 5))
      }
      const s = store()
      throw new Error(`the reader did not show a page in time: ${JSON.stringify({ hash: location.hash, bookId: s?.bookId, status: s?.status, error: s?.error, locator: !!s?.locator })}`)
    },
    { bookId, timeoutMs },
  )
}

async function measureOpen(page, book) {
  const out = []
  for (let i = 0; i < OPENS; i++) {
    await page.evaluate(() => (location.hash = '#/library'))
    await page.waitForFunction(() => location.hash === '#/library')
    await page.waitForTimeout(300)
    const t0 = await page.evaluate((id) => {
      const t = performance.now()
      location.hash = `#/reader/${id}`
      return t
    }, book.id)
    const t1 = await waitFirstPage(page, book.id)
    out.push(t1 - t0)
  }
  return out
}

async function measureTurns(page) {
  return page.evaluate(
    async ({ turns }) => {
      const store = window.__bench.store()
      const frame = () => new Promise((r) => requestAnimationFrame(r))
      const key = () => JSON.stringify(store.locator)
      const located = []
      const painted = []
      for (let i = 0; i < turns; i++) {
        const before = key()
        // The moment the store takes the new location, seen synchronously.
        let movedAt = NaN
        const stop = store.$subscribe(
          () => {
            if (Number.isNaN(movedAt) && key() !== before) movedAt = performance.now()
          },
          { flush: 'sync' },
        )
        const t0 = performance.now()
        // Not awaited: an engine may hold its turn lock a while after the page
        // has moved (the EPUB paginator waits 100 ms), which is not latency.
        const turning = store.goRight()
        const deadline = t0 + 5000
        while (key() === before && performance.now() < deadline) await new Promise((r) => setTimeout(r, 1))
        stop()
        if (key() !== before) {
          located.push(movedAt - t0)
          while (!window.__bench.pageShown(store) && performance.now() < deadline) await new Promise((r) => setTimeout(r, 1))
          await frame()
          painted.push(performance.now() - t0)
        }
        await turning
        // A reader pauses between turns; let idle work settle.
        await new Promise((r) => setTimeout(r, 50))
      }
      return { located, painted }
    },
    { turns: TURNS },
  )
}

async function measureIndexing(page, server, book) {
  const t0 = Date.now()
  // The shell hands every book to the index queue shortly after start, and the
  // reader hands over the open book; wait for the EPUB's replacement to land.
  while (Date.now() - t0 < 120000) {
    const state = await server.invoke('search_get_index_state', { args: { bookId: book.id } }).catch(() => null)
    if (state && state.chunks > 0) break
    await new Promise((r) => setTimeout(r, 200))
  }
  const state = await server.invoke('search_get_index_state', { args: { bookId: book.id } })
  if (!state || !(state.chunks > 0)) throw new Error('the book was not indexed within 120 s')
  // The page sees the answer of the upload a moment after the server stored it.
  await page
    .waitForFunction(
      (bookId) => window.__bench.ipc.some((r) => r.cmd === 'search_replace_book_index' && r.body?.bookId === bookId && r.end > 0),
      book.id,
      { timeout: 10000 },
    )
    .catch(() => {})
  return page.evaluate((bookId) => {
    const { ipc, longTasks } = window.__bench
    const first = ipc.find((r) => r.cmd === 'search_get_index_state' && r.body?.bookId === bookId)
    const upload = ipc.find((r) => r.cmd === 'search_replace_book_index' && r.body?.bookId === bookId)
    if (!first || !upload) return null
    const during = longTasks.filter((t) => t.start + t.duration >= first.start && t.start <= upload.end)
    return {
      totalMs: upload.end - first.start,
      uploadMs: upload.end - upload.start,
      chunks: upload.body.chunks,
      longest: during.reduce((m, t) => Math.max(m, t.duration), 0),
      longCount: during.length,
    }
  }, book.id)
}

async function main() {
  const dist = path.join(uiRoot, 'dist', 'index.html')
  if (!fs.existsSync(dist)) throw new Error('ui/dist is missing: run `npm run build` first')
  const work = makeDataDir('zinth-bench-books-')
  const dataDir = makeDataDir('zinth-bench-data-')
  const epubPath = path.join(work, 'bench-200.epub')
  const pdfPath = path.join(work, 'bench-300.pdf')
  let t = performance.now()
  fs.writeFileSync(epubPath, await bigEpub())
  fs.writeFileSync(pdfPath, bigPdf())
  const genMs = performance.now() - t
  const sizes = { epub: fs.statSync(epubPath).size, pdf: fs.statSync(pdfPath).size }

  // A copy of the built front end, so a rebuild while the benchmark runs cannot change it.
  const uiDir = path.join(work, 'dist')
  fs.cpSync(path.join(uiRoot, 'dist'), uiDir, { recursive: true })
  const server = await startDevserver(dataDir, { uiDir })
  const browser = await launchBrowser()
  const rows = []
  try {
    t = performance.now()
    await server.invoke('library_import_books', { paths: [epubPath, pdfPath] })
    const importMs = performance.now() - t
    const books = await server.invoke('library_list_books', {})
    const epub = books.find((b) => b.format === 'epub')
    const pdf = books.find((b) => b.format === 'pdf')
    if (!epub || !pdf) throw new Error(`import failed: ${JSON.stringify(books)}`)

    const { page, errors } = await newPage(browser.context)
    await page.addInitScript(pageProbes)
    await page.goto(server.pageUrl.replace(/#\/$/, '#/library'))

    const index = await measureIndexing(page, server, epub)
    // Let the queue finish the PDF too, so it does not run under the timings below.
    const idleStart = Date.now()
    while (Date.now() - idleStart < 60000) {
      const s = await server.invoke('search_get_index_state', { args: { bookId: pdf.id } }).catch(() => null)
      if (s && s.chunks > 0) break
      await new Promise((r) => setTimeout(r, 200))
    }

    const epubOpen = await measureOpen(page, epub)
    const epubTurns = await measureTurns(page)
    const pdfOpen = await measureOpen(page, pdf)
    const pdfTurns = await measureTurns(page)

    const hits = await server.invoke('search_query_book', { args: { bookId: epub.id, query: MARKER_WORD, limit: 5 } })

    rows.push(['fixtures', `EPUB 200 chapters ${(sizes.epub / 1e6).toFixed(2)} MB, PDF 300 pages ${(sizes.pdf / 1e6).toFixed(2)} MB`, `written in ${ms(genMs)}`, ''])
    rows.push(['import (both, back end)', ms(importMs), '', ''])
    const open = (name, xs) => [
      `open to first page, ${name}`,
      `first ${ms(xs[0])}, median ${ms(pct(xs, 50))}`,
      `≤ ${TARGETS.openMs} ms`,
      pct(xs, 50) <= TARGETS.openMs ? 'ok' : 'OVER',
    ]
    const turns = (name, { located, painted }) => [
      `page turn, ${name} (${painted.length} turns)`,
      `to next frame p50 ${ms(pct(painted, 50))}, p95 ${ms(pct(painted, 95))} (location reported: p50 ${ms(pct(located, 50))}, p95 ${ms(pct(located, 95))})`,
      `p95 ≤ ${TARGETS.turnP95Ms} ms`,
      painted.length && pct(painted, 95) <= TARGETS.turnP95Ms ? 'ok' : 'OVER',
    ]
    rows.push(open('EPUB', epubOpen), turns('EPUB', epubTurns), open('PDF', pdfOpen), turns('PDF', pdfTurns))
    if (index) {
      rows.push([
        'full-text index, EPUB',
        `${ms(index.totalMs)} for ${index.chunks} chunks (${Math.round(index.chunks / (index.totalMs / 1000))} chunks/s; upload ${ms(index.uploadMs)})`,
        `≤ ${TARGETS.indexMs} ms`,
        index.totalMs <= TARGETS.indexMs ? 'ok' : 'OVER',
      ])
      rows.push([
        'longest main-thread task while indexing',
        `${ms(index.longest)} (${index.longCount} tasks over 50 ms)`,
        `≤ ${TARGETS.longTaskMs} ms`,
        index.longest <= TARGETS.longTaskMs ? 'ok' : 'OVER',
      ])
    } else {
      rows.push(['full-text index, EPUB', 'indexed, but not by this page (no timings)', '', ''])
    }
    rows.push(['search check', `"${MARKER_WORD}": ${hits.length} hit(s)`, '1 hit', hits.length === 1 ? 'ok' : 'CHECK'])
    if (errors.length) rows.push(['page errors', errors.slice(0, 3).join(' | '), '', ''])
  } finally {
    await browser.close()
    await server.stop()
    fs.rmSync(work, { recursive: true, force: true })
    fs.rmSync(dataDir, { recursive: true, force: true })
  }

  const widths = [0, 1, 2, 3].map((i) => Math.max(...rows.map((r) => String(r[i]).length), 4))
  const line = (r) => r.map((c, i) => String(c).padEnd(widths[i])).join('  ')
  console.log(line(['measure', 'result', 'target', '']))
  console.log(widths.map((w) => '-'.repeat(w)).join('  '))
  for (const r of rows) console.log(line(r))
}

main().catch((err) => {
  console.error(err?.stack ?? String(err))
  process.exit(1)
})
