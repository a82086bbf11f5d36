// Region capture from the reader assistant panel: release of the dragged
// rectangle → the image attached above the input, in the page's own clock.
// EPUB view (HTML-to-canvas, first capture loads the library; target ≤ 1 s)
// and PDF page crop (target ≤ 150 ms).
// Run: npm run build && ZINTH_BIN_DIR=<build/bin> node bench/regionCapture.bench.mjs
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { outlinedPdf, readerEpub } from '../tests/browser/support/books.mjs'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { makeDataDir, startDevserver } from '../tests/browser/support/devserver.mjs'

const ROUNDS = Number(process.env.ROUNDS ?? 8)
const fmt = (ms) => `${Math.round(ms)} ms`
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const dataDir = makeDataDir('zinth-bench-capture-')
const server = await startDevserver(dataDir)
const epubPath = path.join(dataDir, 'reader.epub')
const pdfPath = path.join(dataDir, 'pages.pdf')
fs.writeFileSync(epubPath, readerEpub())
const pages = Array.from({ length: 3 }, (_, i) => [`Page ${i + 1}`, ...Array.from({ length: 30 }, (_, l) => `Line ${l + 1}: the river kept its own counsel.`)])
fs.writeFileSync(pdfPath, outlinedPdf({ title: 'Three Pages', pages, outline: [{ title: 'Start', page: 1 }] }))
await server.invoke('library_import_books', { paths: [epubPath, pdfPath] })
const books = await server.invoke('library_list_books', {})
await server.invoke('app_kv_set', { key: 'tolvan.settings.app', value: { assistantEngine: 'codex' } })

const browser = await launchBrowser()
const { page, errors } = await newPage(browser.context)

async function measure(format, target) {
  const book = books.find((b) => b.format === format)
  await page.goto(server.pageUrl.replace('#/', `#/reader/${book.id}`))
  await page.reload()
  await page.locator('[data-testid="reader-page-badge"]').waitFor({ timeout: 60000 })
  if (format === 'pdf') await page.locator('.tolvan-pdf-viewer .page[data-page-number="1"] canvas').waitFor({ timeout: 60000 })
  await page.locator('[data-testid="reader-toggle-right"]').click()
  await page.locator('[data-testid="reader-assistant-image-capture"]').waitFor()
  await page.evaluate(() => {
    window.__capture = { up: 0, times: [] }
    window.addEventListener('pointerup', () => (window.__capture.up = performance.now()), true)
    const footer = document.querySelector('[data-testid="reader-assistant"] footer')
    let seen = 0
    new MutationObserver(() => {
      const n = footer.querySelectorAll('[data-testid="assistant-image"]').length
      if (n > seen) window.__capture.times.push(performance.now() - window.__capture.up)
      seen = n
    }).observe(footer, { childList: true, subtree: true })
  })
  for (let r = 0; r < ROUNDS; r++) {
    await page.locator('[data-testid="reader-assistant-image-capture"]').click()
    const box = await page.locator('[data-testid="reader-capture-layer"]').boundingBox()
    await page.mouse.move(box.x + 20, box.y + 20)
    await page.mouse.down()
    await page.mouse.move(box.x + Math.min(box.width - 20, 500), box.y + Math.min(box.height - 20, 400), { steps: 3 })
    await page.mouse.up()
    await page.waitForFunction((n) => window.__capture.times.length === n, r + 1)
  }
  const times = await page.evaluate(() => window.__capture.times)
  console.log(`${format}: release → image attached: first ${fmt(times[0])}, median ${fmt(median(times))}, max ${fmt(Math.max(...times))} over ${ROUNDS} (target ≤ ${target} ms); load ${os.loadavg()[0].toFixed(1)}`)
}

await measure('epub', 1000)
await measure('pdf', 150)
if (errors.length) console.log('page errors:', errors)
await browser.close()
await server.stop()
fs.rmSync(dataDir, { recursive: true, force: true })
