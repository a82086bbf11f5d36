// Library-wide search: from the last keystroke to the hits on screen, with 20
// books indexed by the page's own background indexer (full-text side only, no
// embedding endpoint). Reported after the 220 ms debounce, split into the
// back end's answer and the rendering after it. Target: ≤ 150 ms after the
// debounce (median).
// Run: npm run build && ZINTH_BIN_DIR=<build/bin> node bench/globalSearch.bench.mjs
import fs from 'node:fs'
import path from 'node:path'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { makeDataDir, startDevserver } from '../tests/browser/support/devserver.mjs'
import { bigEpub } from './fixtures.mjs'

const BOOKS = 20
const CHAPTERS = 30
const DEBOUNCE_MS = 220
const ROUNDS = 5
const QUERIES = ['lantern', 'harbour signal', 'quiet morning voyage', 'crystal', 'wandering island']
const TARGET_MS = 150

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))]
const fmt = (ms) => `${ms.toFixed(1)} ms`

const dataDir = makeDataDir('zinth-bench-search-')
const booksDir = makeDataDir('zinth-bench-search-books-')
const server = await startDevserver(dataDir)
const browser = await launchBrowser()
try {
  const paths = []
  for (let i = 0; i < BOOKS; i++) {
    const p = path.join(booksDir, `book-${i}.epub`)
    fs.writeFileSync(p, await bigEpub({ chapters: CHAPTERS, chapterBytes: 6000 + i, title: `Search Bench ${i}` }))
    paths.push(p)
  }
  await server.invoke('library_import_books', { paths })
  const books = await server.invoke('library_list_books', {})

  const { page } = await newPage(browser.context)
  await page.goto(server.pageUrl)
  let t0 = performance.now()
  for (const b of books) {
    for (;;) {
      const state = await server.invoke('search_get_index_state', { args: { bookId: b.id } })
      if (state && state.chunks > 0) break
      await new Promise((r) => setTimeout(r, 250))
    }
  }
  const chunks = []
  for (const b of books) chunks.push((await server.invoke('search_get_index_state', { args: { bookId: b.id } })).chunks)
  console.log(`indexed ${books.length} books (${chunks.reduce((a, c) => a + c, 0)} chunks) in ${fmt(performance.now() - t0)}`)

  // The page notes the last keystroke and the frame in which the hits are on screen.
  await page.evaluate(() => {
    window.addEventListener('keydown', () => (window.__lastKey = performance.now()), true)
    new MutationObserver(() => {
      if (window.__shown !== undefined) return
      const list = document.querySelectorAll('[data-testid="global-search-hit"]')
      if (list.length > 0) requestAnimationFrame(() => (window.__shown ??= performance.now()))
    }).observe(document.body, { childList: true, subtree: true })
  })

  const afterDebounce = []
  const backEnd = []
  const render = []
  for (let round = 0; round < ROUNDS; round++) {
    for (const q of QUERIES) {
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
      afterDebounce.push(m.shown - m.key - DEBOUNCE_MS)
      if (m.start !== undefined) {
        backEnd.push(m.end - m.start)
        render.push(m.shown - m.end)
      }
      await page.keyboard.press('Escape')
      await page.locator('[data-testid="global-search"]').waitFor({ state: 'detached' })
    }
  }
  console.log(`keystroke to hits after the ${DEBOUNCE_MS} ms debounce (${afterDebounce.length} searches): median ${fmt(median(afterDebounce))}, p95 ${fmt(p95(afterDebounce))} (target ≤ ${TARGET_MS} ms)`)
  console.log(`  back-end query (search_query_global round trip): median ${fmt(median(backEnd))}, p95 ${fmt(p95(backEnd))}`)
  console.log(`  answer to hits on screen: median ${fmt(median(render))}, p95 ${fmt(p95(render))}`)
  if (median(afterDebounce) > TARGET_MS) process.exitCode = 1
} finally {
  await browser.close()
  await server.stop()
  fs.rmSync(dataDir, { recursive: true, force: true })
  fs.rmSync(booksDir, { recursive: true, force: true })
}
