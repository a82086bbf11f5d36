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
import { measureIndexing, measureOpen, measureTurns, ms, pageProbes, pct, printTable } from './readerProbes.mjs'

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`)
  return i >= 0 ? Number(process.argv[i + 1]) : fallback
}
const TURNS = arg('turns', 40)
const OPENS = arg('opens', 3)

const TARGETS = { openMs: 800, turnP95Ms: 100, indexMs: 10000, longTaskMs: 200 }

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

    const epubOpen = await measureOpen(page, epub, OPENS)
    const epubTurns = await measureTurns(page, TURNS)
    const pdfOpen = await measureOpen(page, pdf, OPENS)
    const pdfTurns = await measureTurns(page, TURNS)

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

  printTable(rows)
}

main().catch((err) => {
  console.error(err?.stack ?? String(err))
  process.exit(1)
})
