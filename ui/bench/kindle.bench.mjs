// Kindle books in the reader, in Debian's Chromium against the development
// server: the 200-chapter book of the Kindle benchmarks as written by pandoc
// (EPUB), converted by Debian's ebook-convert to MOBI6 and back to EPUB (the
// "calibre-made" EPUB: a few hundred small files), and the MOBI6 imported
// through our own conversion. Measures the background full-text index of
// each (total time, the longest main-thread task and the tasks over 200 ms)
// and open-to-first-page and page turns of the imported MOBI beside the same
// book as EPUB. Not a test: it prints a table and exits 0 unless a step cannot
// run at all. Needs pandoc and ebook-convert (Debian's calibre), a built front
// end (ui/dist) and zinth_devserver (ZINTH_BIN_DIR).
//
//   ZINTH_BIN_DIR=/abs/build/bin node bench/kindle.bench.mjs [--work DIR] [--turns 40] [--opens 3]
//     [--ui DIR] [--reference-ui DIR]
//
// WORK DIR keeps the books between runs (they take a minute to make). --ui
// measures another built front end than ui/dist; --reference-ui measures the
// index of an older build first, in the same run, for a before/after table.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { makeDataDir, startDevserver, uiRoot } from '../tests/browser/support/devserver.mjs'
import { measureIndexing, measureOpen, measureTurns, ms, pageProbes, pct, printTable } from './readerProbes.mjs'

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`)
  return i >= 0 ? process.argv[i + 1] : fallback
}
const TURNS = Number(arg('turns', 40))
const OPENS = Number(arg('opens', 3))
const TARGETS = { openMs: 800, turnP95Ms: 100, indexMs: 10000, longTaskMs: 200 }

/** The three books, made once in `work` (kept when already there). */
function makeBooks(work) {
  const script = path.resolve(uiRoot, '..', 'bench', 'pellix', 'kindle_bench_book.sh')
  execFileSync('sh', [script, work], { stdio: ['ignore', 'ignore', 'inherit'] })
  const calibre = path.join(work, 'book.calibre.epub')
  if (!fs.existsSync(calibre)) {
    execFileSync('ebook-convert', [path.join(work, 'book.mobi'), calibre], { stdio: 'ignore' })
  }
  return { epub: path.join(work, 'book.epub'), mobi: path.join(work, 'book.mobi'), calibre }
}

/** A development server on a copy of the front end in `uiSource` (so a rebuild meanwhile cannot change it), with the books imported. */
async function serveBooks(uiSource, files, rows, withImportRows) {
  const scratch = makeDataDir('zinth-bench-kindle-ui-')
  const dataDir = makeDataDir('zinth-bench-kindle-data-')
  const uiDir = path.join(scratch, 'dist')
  fs.cpSync(uiSource, uiDir, { recursive: true })
  const server = await startDevserver(dataDir, { uiDir })
  const imported = {}
  for (const [name, file] of Object.entries(files)) {
    const t = performance.now()
    const before = new Set((await server.invoke('library_list_books', {})).map((b) => b.id))
    await server.invoke('library_import_books', { paths: [file] })
    const importMs = performance.now() - t
    const book = (await server.invoke('library_list_books', {})).find((b) => !before.has(b.id))
    if (!book) throw new Error(`${path.basename(file)} was not imported`)
    imported[name] = book
    if (withImportRows) rows.push([`import ${path.basename(file)} (${(fs.statSync(file).size / 1e6).toFixed(2)} MB)`, ms(importMs), '', ''])
  }
  return {
    server,
    imported,
    async stop() {
      await server.stop()
      fs.rmSync(scratch, { recursive: true, force: true })
      fs.rmSync(dataDir, { recursive: true, force: true })
    },
  }
}

/** Opens the library on `served` and measures the background index of each book; answers the page. */
async function indexRows(browser, served, rows, suffix) {
  const { page, errors } = await newPage(browser.context)
  await page.addInitScript(pageProbes)
  await page.goto(served.server.pageUrl.replace(/#\/$/, '#/library'))
  // The shell hands the whole library to the index queue, one book at a time.
  for (const [name, label] of [
    ['calibre', 'full-text index, calibre-made EPUB'],
    ['mobi', 'full-text index, imported MOBI'],
    ['epub', 'full-text index, the same book as EPUB'],
  ]) {
    const index = await measureIndexing(page, served.server, served.imported[name], 300000)
    if (!index) {
      rows.push([label + suffix, 'indexed, but not by this page (no timings)', '', ''])
      continue
    }
    rows.push([
      label + suffix,
      `${ms(index.totalMs)} for ${index.chunks} chunks (first upload call at ${ms(index.extractMs)}, reading and ${index.parts} part${index.parts === 1 ? '' : 's'} until the commit ${ms(index.untilCommitMs)}, the back end's replacement ${ms(index.commitMs)})`,
      `≤ ${TARGETS.indexMs} ms`,
      index.totalMs <= TARGETS.indexMs ? 'ok' : 'OVER',
    ])
    rows.push([
      '  longest main-thread task',
      `${ms(index.longest)} (${index.longCount} tasks over 50 ms, ${index.over200} over 200 ms; longest at ${index.worst.map(([at, d]) => `${at}+${d}`).join(' ')})`,
      `≤ ${TARGETS.longTaskMs} ms`,
      index.longest <= TARGETS.longTaskMs ? 'ok' : 'OVER',
    ])
  }
  return { page, errors }
}

async function main() {
  const ui = path.resolve(arg('ui', path.join(uiRoot, 'dist')))
  const reference = arg('reference-ui', '')
  for (const dir of [ui, reference].filter(Boolean)) {
    if (!fs.existsSync(path.join(dir, 'index.html'))) throw new Error(`${dir} holds no built front end: run \`npm run build\` first`)
  }
  const work = path.resolve(arg('work', '') || fs.mkdtempSync(path.join(os.tmpdir(), 'zinth-bench-kindle-')))
  fs.mkdirSync(work, { recursive: true })
  const t = performance.now()
  const files = makeBooks(work)
  const makeMs = performance.now() - t

  const rows = [['load average', os.loadavg().map((x) => x.toFixed(1)).join(' '), `${os.cpus().length} cores`, '']]
  const browser = await launchBrowser()
  const served = []
  try {
    // An older front end first, measured the same way in the same run.
    if (reference) {
      const old = await serveBooks(path.resolve(reference), files, rows, false)
      served.push(old)
      const { page } = await indexRows(browser, old, rows, ' (reference front end)')
      await page.close()
      await old.stop()
      served.pop()
    }
    const current = await serveBooks(ui, files, rows, true)
    served.push(current)
    const { imported } = current
    const { page, errors } = await indexRows(browser, current, rows, '')

    for (const [name, label] of [
      ['mobi', 'imported MOBI'],
      ['epub', 'the same book as EPUB'],
    ]) {
      const opens = await measureOpen(page, imported[name], OPENS)
      const turns = await measureTurns(page, TURNS)
      rows.push([
        `open to first page, ${label}`,
        `first ${ms(opens[0])}, median ${ms(pct(opens, 50))}`,
        `≤ ${TARGETS.openMs} ms`,
        pct(opens, 50) <= TARGETS.openMs ? 'ok' : 'OVER',
      ])
      rows.push([
        `page turn, ${label} (${turns.painted.length} turns)`,
        `to next frame p50 ${ms(pct(turns.painted, 50))}, p95 ${ms(pct(turns.painted, 95))}`,
        `p95 ≤ ${TARGETS.turnP95Ms} ms`,
        turns.painted.length && pct(turns.painted, 95) <= TARGETS.turnP95Ms ? 'ok' : 'OVER',
      ])
    }
    rows.push(['books made', work, ms(makeMs), ''])
    rows.push(['load average at the end', os.loadavg().map((x) => x.toFixed(1)).join(' '), '', ''])
    if (errors.length) rows.push(['page errors', errors.slice(0, 3).join(' | '), '', ''])
  } finally {
    await browser.close()
    for (const s of served) await s.stop()
  }
  printTable(rows)
}

main().catch((err) => {
  console.error(err?.stack ?? String(err))
  process.exit(1)
})
