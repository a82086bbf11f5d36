// The library page with 1,000 books, in Debian's Chromium against the
// development server: from navigation to the first card painted (cold, as the
// desktop window always starts, and warm, scripts cached), how many
// cards the page holds at that moment and once it is idle, the longest
// main-thread task until then, the start bundle (the entry chunk, raw and
// gzipped) and the time from its arrival until it has run, and the same from
// the reader back to the library (a page already loaded). Not a test: it
// prints a table and exits 0 unless a step cannot run at all. Needs a built front end (ui/dist) and
// zinth_devserver (ZINTH_BIN_DIR).
//
//   ZINTH_BIN_DIR=/abs/build/bin node bench/library.bench.mjs [--books 1000] [--runs 5] [--data DIR] [--ui DIR]
//
// --data DIR keeps the imported library between runs (the import takes a while);
// --ui DIR serves another build of the front end (an earlier one, to compare).
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import zlib from 'node:zlib'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { manyEpubs } from '../tests/browser/support/books.mjs'
import { makeDataDir, startDevserver, uiRoot } from '../tests/browser/support/devserver.mjs'
import { ms, pct, printTable } from './readerProbes.mjs'

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`)
  return i >= 0 ? process.argv[i + 1] : fallback
}
const BOOKS = Number(arg('books', 1000))
const RUNS = Number(arg('runs', 5))
const TARGET_FIRST_MS = 1000
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ')

// In the page before its scripts: long tasks, and the moment the first card
// is painted (two frames after it exists).
function probes() {
  const bench = (window.__bench = { longTasks: [], firstCard: null, cardsAtFirst: 0 })
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) bench.longTasks.push({ start: e.startTime, duration: e.duration })
    }).observe({ type: 'longtask', buffered: true })
  } catch {
    /* no long-task timing in this browser */
  }
  bench.watchFirstCard = (t0) =>
    new Promise((resolve) => {
      const check = () => {
        const count = document.querySelectorAll('.book-card').length
        if (count === 0) return requestAnimationFrame(check)
        requestAnimationFrame(() =>
          requestAnimationFrame(() =>
            resolve({ first: performance.now() - t0, cardsAtFirst: count, at: performance.now() }),
          ),
        )
      }
      check()
    })
  bench.watchFirstCardFromStart = bench.watchFirstCard(0)
}

/** Waits until the page has been idle a while, then reports the cards and the long tasks since `from`. */
function settle(page, from) {
  return page.evaluate(async (from) => {
    const idle = () => new Promise((r) => (window.requestIdleCallback ? requestIdleCallback(r, { timeout: 2000 }) : setTimeout(r, 50)))
    let quiet = 0
    let last = -1
    const t0 = performance.now()
    while (quiet < 5 && performance.now() - t0 < 20000) {
      await idle()
      await new Promise((r) => setTimeout(r, 100))
      const n = document.querySelectorAll('.book-card').length
      quiet = n === last ? quiet + 1 : 0
      last = n
    }
    const tasks = window.__bench.longTasks.filter((t) => t.start + t.duration >= from)
    return {
      cards: last,
      images: document.querySelectorAll('.book-card img').length,
      imagesLoaded: performance.getEntriesByType('resource').filter((e) => e.initiatorType === 'img' && e.startTime >= from).length,
      longest: tasks.reduce((m, t) => Math.max(m, t.duration), 0),
      longCount: tasks.length,
    }
  }, from)
}

async function main() {
  if (!fs.existsSync(path.join(uiRoot, 'dist', 'index.html'))) throw new Error('ui/dist is missing: run `npm run build` first')
  const keep = arg('data', '')
  const dataDir = keep ? path.resolve(keep) : makeDataDir('zinth-bench-library-')
  fs.mkdirSync(dataDir, { recursive: true })
  const scratch = makeDataDir('zinth-bench-library-ui-')
  const uiDir = path.join(scratch, 'dist')
  fs.cpSync(path.resolve(arg('ui', path.join(uiRoot, 'dist'))), uiDir, { recursive: true })
  const rows = [['load average at start', load(), `${os.cpus().length} cores`, '']]
  let server = await startDevserver(dataDir, { uiDir })
  let browser = null
  try {
    const listed = await server.invoke('library_list_books', {})
    if (listed.length < BOOKS) {
      const t = performance.now()
      const paths = manyEpubs(path.join(scratch, 'seed'), BOOKS - listed.length)
      await server.invoke('library_import_books', { paths })
      rows.push([`import ${paths.length} books`, ms(performance.now() - t), '', ''])
      // The page is measured against a back end started cold.
      await server.stop()
      server = await startDevserver(dataDir, { uiDir })
    }
    const count = (await server.invoke('library_list_books', {})).length
    browser = await launchBrowser()
    const { page, errors } = await newPage(browser.context)
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.addInitScript(probes)

    // The desktop window serves the page with "no-store": every start compiles
    // the scripts afresh. Cold loads bypass the HTTP cache and with it the
    // browser's cache of compiled scripts; warm loads use both.
    const entryName = fs.readFileSync(path.join(uiDir, 'index.html'), 'utf8').match(/src="\.?\/?assets\/(index-[^"]+\.js)"/)?.[1] ?? 'index-'
    const cdp = await browser.context.newCDPSession(page)
    await cdp.send('Network.enable')
    const loadFresh = async () => {
      await page.goto('about:blank')
      await page.goto(server.pageUrl.replace(/#\/$/, '#/library'))
      return page.evaluate(async (entryName) => {
        const seen = await window.__bench.watchFirstCardFromStart
        const res = performance.getEntriesByType('resource')
        const end = (test) => Math.round(Math.min(...res.filter((e) => test(e.name)).map((e) => e.responseEnd)))
        const start = (test) => Math.round(Math.min(...res.filter((e) => test(e.name)).map((e) => e.startTime)))
        const isEntry = (name) => name.endsWith(`/assets/${entryName}`)
        const isList = (name) => name.includes('/ipc/library_list_books')
        const nav = performance.getEntriesByType('navigation')[0]
        return {
          ...seen,
          // The entry is a deferred module: "DOM ready" follows its run (the
          // rest of its parse, its evaluation and the mount it starts).
          evaluated: Math.round((nav?.domContentLoadedEventStart ?? NaN) - end(isEntry)),
          phases: `page ${Math.round(nav?.responseEnd ?? NaN)}, scripts ${end(isEntry)}, DOM ready ${Math.round(nav?.domContentLoadedEventEnd ?? NaN)}, list asked ${start(isList)} answered ${end(isList)}, component library ${end((name) => /\/assets\/AppProviders-[^/]*\.js$/.test(name))}`,
        }
      }, entryName)
    }
    const fresh = []
    const warm = []
    let settled = null
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true })
    for (let run = 0; run < RUNS; run++) {
      fresh.push(await loadFresh())
      if (run === 0) settled = await settle(page, 0)
    }
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: false })
    for (let run = 0; run < RUNS; run++) warm.push(await loadFresh())

    // Back from the reader to the library: the page and the list code are loaded.
    const back = []
    const book = (await server.invoke('library_list_books', {}))[0]
    for (let run = 0; run < RUNS; run++) {
      await page.evaluate((id) => (location.hash = `#/reader/${id}`), book.id)
      await page.waitForFunction(() => location.hash.startsWith('#/reader/') && !document.querySelector('.book-card'))
      await page.waitForTimeout(500)
      back.push(
        await page.evaluate(() => {
          const t0 = performance.now()
          const seen = window.__bench.watchFirstCard(t0)
          location.hash = '#/library'
          return seen
        }),
      )
    }

    const entry = fs.readFileSync(path.join(uiDir, 'index.html'), 'utf8').match(/src="\.?\/?(assets\/index-[^"]+\.js)"/)?.[1]
    const entryBytes = entry ? fs.readFileSync(path.join(uiDir, entry)) : Buffer.alloc(0)
    const kb = (n) => `${(n / 1024).toFixed(0)} KB`
    const evaluated = fresh.map((r) => r.evaluated)
    const firsts = fresh.map((r) => r.first)
    rows.push([`library of ${count} books, navigation to first card painted (${RUNS} cold loads)`, `median ${ms(pct(firsts, 50))} [${firsts.map((x) => Math.round(x)).join(', ')}]`, `≤ ${TARGET_FIRST_MS} ms`, pct(firsts, 50) <= TARGET_FIRST_MS ? 'ok' : 'OVER'])
    const warmFirsts = warm.map((r) => r.first)
    rows.push([`  the same, ${RUNS} warm loads (scripts cached)`, `median ${ms(pct(warmFirsts, 50))} [${warmFirsts.map((x) => Math.round(x)).join(', ')}]`, '', ''])
    rows.push(['  start bundle (entry chunk), raw and gzipped', `${kb(entryBytes.length)}, ${kb(zlib.gzipSync(entryBytes).length)}`, '', ''])
    rows.push(['  entry arrived → run and mounted (DOM ready), cold', `median ${ms(pct(evaluated, 50))} [${evaluated.join(', ')}]`, '', ''])
    rows.push(['  phases of the last load (ms)', `${fresh.at(-1).phases}, first card ${Math.round(fresh.at(-1).first)}`, '', ''])
    rows.push(['  cards in the page at the first card', String(fresh[0].cardsAtFirst), `< ${count}`, fresh[0].cardsAtFirst < count ? 'ok' : 'OVER'])
    rows.push(['  once idle (first load)', `${settled.cards} cards, ${settled.images} cover images, ${settled.imagesLoaded} fetched`, '', ''])
    rows.push(['  longest main-thread task, first load until idle', `${ms(settled.longest)} (${settled.longCount} over 50 ms)`, '', ''])
    const backs = back.map((r) => r.first)
    rows.push(['reader → library, to first card painted', `median ${ms(pct(backs, 50))} [${backs.map((x) => Math.round(x)).join(', ')}]`, '', ''])
    rows.push(['load average at the end', load(), '', ''])
    if (errors.length) rows.push(['page errors', errors.slice(0, 3).join(' | '), '', ''])
  } finally {
    await browser?.close()
    await server.stop()
    fs.rmSync(scratch, { recursive: true, force: true })
    if (!keep) fs.rmSync(dataDir, { recursive: true, force: true })
  }
  printTable(rows)
}

main().catch((err) => {
  console.error(err?.stack ?? String(err))
  process.exit(1)
})
