// Library-wide search: from the last keystroke to the hits on screen, with 20
// books indexed by the page's own background indexer (full-text side only, no
// embedding endpoint). Reported after the 220 ms debounce, split into the
// back end's answer and the rendering after it. Target: ≤ 150 ms after the
// debounce (median).
// Run: npm run build && ZINTH_BIN_DIR=<build/bin> node bench/globalSearch.bench.mjs
// `--compare <dir>` also measures another build of the front end (a copy of an
// earlier ui/dist), alternating the two round by round on the same machine;
// `--compare-bin <dir>` serves that second front end from another build of the
// back end (a folder holding an earlier zinth_devserver).
import fs from 'node:fs'
import path from 'node:path'
import { parseArgs } from 'node:util'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { makeDataDir, startDevserver, uiRoot } from '../tests/browser/support/devserver.mjs'
import { bigEpub } from './fixtures.mjs'

const BOOKS = 20
const CHAPTERS = 30
const DEBOUNCE_MS = 220
const QUERIES = ['lantern', 'harbour signal', 'quiet morning voyage', 'crystal', 'wandering island']
const TARGET_MS = 150

const { values: opts } = parseArgs({
  options: { compare: { type: 'string' }, 'compare-bin': { type: 'string' }, rounds: { type: 'string', default: '5' } },
})
const ROUNDS = Math.max(1, Number(opts.rounds) || 5)

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))]
const fmt = (ms) => `${ms.toFixed(1)} ms`

const booksDir = makeDataDir('zinth-bench-search-books-')
const variants = [{ name: 'ui/dist', uiDir: path.join(uiRoot, 'dist'), start: startDevserver }]
if (opts.compare) {
  variants.push({ name: opts.compare, uiDir: path.resolve(opts.compare), start: await devserverFrom(opts['compare-bin']) })
}

/** The server starter for a folder of binaries: the module reads its folder once, when loaded. */
async function devserverFrom(binDir) {
  if (!binDir) return startDevserver
  const saved = process.env.ZINTH_BIN_DIR
  process.env.ZINTH_BIN_DIR = path.resolve(binDir)
  try {
    const mod = await import(`../tests/browser/support/devserver.mjs?bin=${encodeURIComponent(binDir)}`)
    return mod.startDevserver
  } finally {
    if (saved === undefined) delete process.env.ZINTH_BIN_DIR
    else process.env.ZINTH_BIN_DIR = saved
  }
}
const browser = await launchBrowser()

/** A server with the 20 books imported and the page that indexes them. */
async function prepare(variant, paths) {
  variant.dataDir = makeDataDir('zinth-bench-search-')
  variant.server = await variant.start(variant.dataDir, { uiDir: variant.uiDir })
  await variant.server.invoke('library_import_books', { paths })
  variant.books = await variant.server.invoke('library_list_books', {})
  ;({ page: variant.page } = await newPage(browser.context))
  await variant.page.goto(variant.server.pageUrl)
  variant.samples = { afterDebounce: [], backEnd: [], render: [] }
}

async function waitIndexed({ server, books }) {
  for (const b of books) {
    for (;;) {
      const state = await server.invoke('search_get_index_state', { args: { bookId: b.id } })
      if (state && state.chunks > 0) break
      await new Promise((r) => setTimeout(r, 250))
    }
  }
  let chunks = 0
  for (const b of books) chunks += (await server.invoke('search_get_index_state', { args: { bookId: b.id } })).chunks
  return chunks
}

// The page notes the last keystroke and the frame in which the hits are on screen.
async function watchHits(page) {
  await page.evaluate(() => {
    window.addEventListener('keydown', () => (window.__lastKey = performance.now()), true)
    new MutationObserver(() => {
      if (window.__shown !== undefined) return
      const list = document.querySelectorAll('[data-testid="global-search-hit"]')
      if (list.length > 0) requestAnimationFrame(() => (window.__shown ??= performance.now()))
    }).observe(document.body, { childList: true, subtree: true })
  })
}

async function measure({ page, samples }, q) {
  await page.bringToFront()
  await page.locator('[data-testid="sidebar-search"]').click()
  const input = page.locator('[data-testid="global-search-input"]')
  await input.waitFor()
  await page.evaluate(() => {
    window.__shown = undefined
    performance.clearResourceTimings()
  })
  await input.pressSequentially(q, { delay: 15 })
  await page.waitForFunction(() => window.__shown !== undefined, null, { timeout: 10000 })
  const m = await page.evaluate(() => {
    const ipc = performance
      .getEntriesByType('resource')
      .filter((e) => e.name.includes('/ipc/search_query_global'))
      .at(-1)
    return { key: window.__lastKey, shown: window.__shown, start: ipc?.startTime, end: ipc?.responseEnd }
  })
  samples.afterDebounce.push(m.shown - m.key - DEBOUNCE_MS)
  if (m.start !== undefined) {
    samples.backEnd.push(m.end - m.start)
    samples.render.push(m.shown - m.end)
  }
  await page.keyboard.press('Escape')
  await page.locator('[data-testid="global-search"]').waitFor({ state: 'detached' })
}

try {
  const paths = []
  for (let i = 0; i < BOOKS; i++) {
    const p = path.join(booksDir, `book-${i}.epub`)
    fs.writeFileSync(p, await bigEpub({ chapters: CHAPTERS, chapterBytes: 6000 + i, title: `Search Bench ${i}` }))
    paths.push(p)
  }
  for (const v of variants) await prepare(v, paths)
  const t0 = performance.now()
  for (const v of variants) {
    const chunks = await waitIndexed(v)
    console.log(`${v.name}: indexed ${v.books.length} books (${chunks} chunks) ${fmt(performance.now() - t0)} after start`)
    await watchHits(v.page)
  }

  for (let round = 0; round < ROUNDS; round++) {
    for (const v of round % 2 ? [...variants].reverse() : variants) {
      for (const q of QUERIES) await measure(v, q)
    }
  }
  for (const { name, samples: s } of variants) {
    console.log(`${name}${name === opts.compare && opts['compare-bin'] ? ` (back end ${opts['compare-bin']})` : ''}: keystroke to hits after the ${DEBOUNCE_MS} ms debounce (${s.afterDebounce.length} searches): median ${fmt(median(s.afterDebounce))}, p95 ${fmt(p95(s.afterDebounce))} (target ≤ ${TARGET_MS} ms)`)
    console.log(`  back-end query (search_query_global round trip): median ${fmt(median(s.backEnd))}, p95 ${fmt(p95(s.backEnd))}`)
    console.log(`  answer to hits on screen: median ${fmt(median(s.render))}, p95 ${fmt(p95(s.render))}`)
  }
  if (median(variants[0].samples.afterDebounce) > TARGET_MS) process.exitCode = 1
} finally {
  await browser.close()
  for (const v of variants) {
    await v.server?.stop()
    if (v.dataDir) fs.rmSync(v.dataDir, { recursive: true, force: true })
  }
  fs.rmSync(booksDir, { recursive: true, force: true })
}
