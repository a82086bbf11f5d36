// Figures for the notes wall, answer rendering and diagrams, on a dev server
// seeded through the commands. Run: ZINTH_BIN_DIR=<build/bin> npm run bench:screens
//   - notes wall, 5,000 annotations over 50 books: navigation to the first cards; re-filter per keystroke
//   - a 20 KB answer with 30 formulas rendered
//   - the first diagram (diagram library loaded then) and a second one
import fs from 'node:fs'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { manyEpubs } from '../tests/browser/support/books.mjs'
import { makeDataDir, startDevserver } from '../tests/browser/support/devserver.mjs'
import { createAnnotation } from '../tests/browser/support/seed.mjs'

const BOOKS = 50
const PER_BOOK = 100
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (ms) => `${ms.toFixed(1)} ms`

async function pooled(items, limit, task) {
  let next = 0
  await Promise.all(Array.from({ length: limit }, async () => {
    while (next < items.length) await task(items[next++])
  }))
}

function answerText() {
  const parts = []
  for (let i = 0; i < 30; i++) {
    parts.push(`## Part ${i}\n\nThe relation $a_${i}^2 + b_${i}^2 = c_${i}^2$ holds here, and ${'the argument continues with some plain prose. '.repeat(8)}`)
    if (i % 5 === 0) parts.push(`$$\n\\int_0^{${i + 1}} x^{${i}}\\,dx = \\frac{${i + 1}^{${i + 1}}}{${i + 1}}\n$$`)
    parts.push(`- point one of ${i}\n- point two with **bold** and \`code\`\n`)
  }
  let text = parts.join('\n\n')
  while (text.length < 20_000) text += '\n\nMore closing prose to reach the size of a long answer.'
  return text.slice(0, 20_500)
}

const DIAGRAM = (n) => `Flow ${n}\n\n\`\`\`mermaid\ngraph TD\n  A${n}[Start] --> B${n}{Check}\n  B${n} -->|yes| C${n}[Done]\n  B${n} -->|no| D${n}[Retry]\n  D${n} --> A${n}\n\`\`\``

const dataDir = makeDataDir('zinth-bench-')
const server = await startDevserver(dataDir)
const browser = await launchBrowser()
try {
  const paths = manyEpubs(makeDataDir('zinth-bench-books-'), BOOKS)
  const { accepted } = await server.invoke('library_import_books', { paths })
  const jobs = []
  for (const { book } of accepted) {
    for (let i = 0; i < PER_BOOK; i++) {
      jobs.push([book.id, i % 3 === 0
        ? { excerpt: `Highlighted passage ${i} of ${book.title} about rivers and hills`, slot: 1 + (i % 6) }
        : { excerpt: `Passage ${i} of ${book.title}`, note: `Thought ${i} on ${book.title}: memory, weather and bridges`, chapterKey: `Text/ch${i % 12}.xhtml` }])
    }
  }
  let t0 = performance.now()
  await pooled(jobs, 8, ([bookId, a]) => createAnnotation(server, bookId, a))
  console.log(`seeded ${jobs.length} annotations over ${accepted.length} books in ${fmt(performance.now() - t0)}`)
  // The review cards measured below are the newest notes, so they come first.
  const answerBook = accepted[0].book.id
  await createAnnotation(server, answerBook, { excerpt: 'Long answer', note: answerText() })
  await createAnnotation(server, answerBook, { excerpt: 'Second diagram', note: DIAGRAM(2) })
  await createAnnotation(server, answerBook, { excerpt: 'First diagram', note: DIAGRAM(1) })

  const { page } = await newPage(browser.context)
  await page.setViewportSize({ width: 1280, height: 800 })
  // The page notes, on its own clock, the frame in which the first card exists.
  await page.addInitScript(() => {
    const poll = () => (document.querySelector('.note-card') ? (window.__firstCard = performance.now()) : requestAnimationFrame(poll))
    requestAnimationFrame(poll)
  })

  // Notes wall: from navigation to the first cards on screen.
  const firstPaint = []
  for (let run = 0; run < 3; run++) {
    await page.goto('about:blank')
    await page.goto(`${server.pageUrl}notes`)
    await page.locator('.note-card').first().waitFor()
    await page.waitForFunction(() => window.__firstCard !== undefined)
    firstPaint.push(await page.evaluate(() => window.__firstCard))
  }
  const phases = await page.evaluate(() => {
    const ipc = performance.getEntriesByType('resource').filter((e) => e.name.includes('/ipc/'))
    const end = (cmd) => Math.min(...ipc.filter((e) => e.name.includes(`/ipc/${cmd}`)).map((e) => e.responseEnd))
    return { books: end('library_list_books'), firstList: end('reader_list_annotations') }
  })
  console.log(`notes wall first cards, from navigation start (page load included): median ${fmt(median(firstPaint))} [${firstPaint.map(fmt).join(', ')}]; target <= 800 ms`)
  console.log(`  of the last run: book list answered at ${fmt(phases.books)}, first book's annotations at ${fmt(phases.firstList)} (50 list commands in flight)`)
  await page.waitForLoadState('networkidle')
  const thoughts = Number((await page.locator('[data-testid="notes-count"]').textContent()).replace(/\D/g, ''))

  // Re-filter: each keystroke, from the input event to the next painted frame.
  const perKey = await page.evaluate(async () => {
    const input = document.querySelector('[data-testid="notes-keyword"] input')
    const word = 'weather rivers'
    const times = []
    const type = async (value) => {
      const t = performance.now()
      input.value = value
      input.dispatchEvent(new Event('input', { bubbles: true }))
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
      times.push(performance.now() - t)
    }
    for (let i = 1; i <= word.length; i++) await type(word.slice(0, i))
    for (let i = word.length - 1; i >= 0; i--) await type(word.slice(0, i))
    return times
  })
  console.log(`notes re-filter per keystroke over ${thoughts} thoughts: median ${fmt(median(perKey))}, max ${fmt(Math.max(...perKey))}; target <= 50 ms`)

  // Flashcards: the first two cards hold one diagram each, the third the long answer.
  await page.goto('about:blank')
  await page.goto(`${server.pageUrl}flashcards`)
  await page.locator('[data-testid="roam-entry"]').click()
  await page.locator('[data-testid="roam-card"]').waitFor()
  const loadedBefore = await page.evaluate(() => performance.getEntriesByType('resource').some((e) => /mermaid\.core/.test(e.name)))
  const timeTo = (selector) =>
    page.evaluate(async (sel) => {
      const t = performance.now()
      document.querySelector('[data-action="remember"]').click()
      await new Promise((resolve) => {
        const check = () => (document.querySelector(sel) ? resolve() : requestAnimationFrame(check))
        check()
      })
      return performance.now() - t
    }, selector)
  const first = await timeTo('[data-testid="roam-idea"] .mermaid-diagram svg')
  await page.locator('[data-testid="roam-next"]').click()
  const second = await timeTo('[data-testid="roam-idea"] .mermaid-diagram svg')
  console.log(`diagram library loaded before the first diagram: ${loadedBefore}`)
  console.log(`first diagram (library loaded on demand): ${fmt(first)}; second diagram: ${fmt(second)} (each including the answer command)`)

  await page.locator('[data-testid="roam-next"]').click()
  const cold = await timeTo('[data-testid="roam-idea"] .katex')
  console.log(`20 KB answer, first drawing after the answer command: ${fmt(cold)}`)
  // Rendering alone: reopen and cancel the editor, which draws the answer again.
  const answer = []
  for (let run = 0; run < 5; run++) {
    await page.locator('[data-testid="roam-edit"]').click()
    answer.push(await page.evaluate(async () => {
      const t = performance.now()
      const cancel = [...document.querySelectorAll('.roam-idea__buttons button')][0]
      cancel.click()
      await new Promise((resolve) => {
        const check = () => (document.querySelectorAll('[data-testid="roam-idea"] .katex').length >= 30 ? resolve() : requestAnimationFrame(check))
        check()
      })
      return performance.now() - t
    }))
  }
  const formulas = await page.locator('[data-testid="roam-idea"] .katex').count()
  console.log(`20 KB answer with ${formulas} formulas drawn again (editor closed): median ${fmt(median(answer))} [${answer.map(fmt).join(', ')}]; target <= 150 ms`)
} finally {
  await browser.close()
  await server.stop()
  fs.rmSync(dataDir, { recursive: true, force: true })
}
