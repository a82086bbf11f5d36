// Figures reported, not enforced: the initial JavaScript of the built front
// end (gzipped) and the time from navigation to the library's 1,000 cards on
// screen, on a back end seeded with 1,000 imported books.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, newPage } from './support/browser.mjs'
import { manyEpubs } from './support/books.mjs'
import { makeDataDir, startDevserver, uiRoot } from './support/devserver.mjs'

const BOOKS = 1000

function initialScripts() {
  const dist = path.join(uiRoot, 'dist')
  const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8')
  const refs = [...html.matchAll(/<(?:script|link)[^>]+(?:src|href)="\.?\/?(assets\/[^"]+\.js)"/g)].map((m) => m[1])
  return [...new Set(refs)].map((r) => path.join(dist, r))
}

describe('figures', () => {
  let server, browser, dataDir

  before(async () => {
    dataDir = makeDataDir()
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fs.rmSync(dataDir, { recursive: true, force: true })
  })

  it('reports the initial bundle size', () => {
    const files = initialScripts()
    assert.ok(files.length > 0)
    const gz = files.reduce((n, f) => n + zlib.gzipSync(fs.readFileSync(f), { level: 9 }).length, 0)
    const raw = files.reduce((n, f) => n + fs.statSync(f).size, 0)
    console.log(`# figure: initial JS ${(gz / 1024).toFixed(1)} KiB gzipped (${(raw / 1024).toFixed(1)} KiB raw, ${files.length} file(s)); target <= 400 KB`)
  })

  it(`reports first paint of the library with ${BOOKS} books`, async () => {
    const seedDir = path.join(dataDir, 'seed')
    const paths = manyEpubs(seedDir, BOOKS)
    // Import through the back end once, then start it again cold.
    server = await startDevserver(dataDir)
    const t0 = performance.now()
    const result = await server.invoke('library_import_books', { paths })
    const importMs = performance.now() - t0
    assert.equal(result.accepted.length, BOOKS)
    await server.stop()

    server = await startDevserver(dataDir)
    browser = await launchBrowser()
    const { page } = await newPage(browser.context)
    await page.addInitScript((n) => {
      // Times (ms after navigation) when the first cards and all n cards are painted.
      const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))))
      window.__cards = new Promise((resolve) => {
        let first = null
        const check = async () => {
          const count = document.querySelectorAll('.book-card').length
          if (count > 0 && first === null) first = painted()
          if (count >= n) {
            observer.disconnect()
            resolve({ first: await first, all: await painted() })
          }
        }
        const observer = new MutationObserver(check)
        document.addEventListener('DOMContentLoaded', () => observer.observe(document.body, { childList: true, subtree: true }))
      })
    }, BOOKS)
    await page.goto(server.pageUrl)
    const { first, all } = await page.evaluate(() => window.__cards)
    console.log(`# figure: ${BOOKS} books imported in ${(importMs / 1000).toFixed(1)} s; back end ready in ${server.startMs.toFixed(0)} ms`)
    console.log(`# figure: library with ${BOOKS} books: first cards painted ${first.toFixed(0)} ms after navigation (target <= 1000 ms), all ${BOOKS} cards ${all.toFixed(0)} ms`)
  })
})
