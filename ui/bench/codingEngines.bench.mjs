// The reader assistant on Claude Code, against the agent's stand-in in a folder
// of its own (a copy of the development server with the stand-ins where the
// bridges look for them): (1) a question → the agent's first line on screen
// (target ≤ 150 ms), split into the page's part before the start command, the
// start command and the rest (the sidecar starting, its line reaching the
// page, drawing it); (2) the same for the first question of a new session,
// whose title answer is held back 2 s, against a later question of the same
// session (target: the same within ± 50 ms).
// Run: npm run build && ZINTH_BIN_DIR=<build/bin> node bench/codingEngines.bench.mjs
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { createChatScript } from '../tests/support/chatStandIn.mjs'
import { startHostedStandIn } from '../tests/support/hostedStandIn.mjs'
import { makeAgentFolder } from '../tests/browser/support/agentFolder.mjs'
import { readerEpub } from '../tests/browser/support/books.mjs'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { makeDataDir, startDevserver } from '../tests/browser/support/devserver.mjs'

const ROUNDS = Number(process.env.ROUNDS ?? 12)
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))]
const fmt = (ms) => `${Math.round(ms)} ms`
const stats = (xs) => `p50 ${fmt(pct(xs, 0.5))}, p95 ${fmt(pct(xs, 0.95))}`

const folder = makeAgentFolder()
const chat = createChatScript()
const standIn = await startHostedStandIn({ chat: chat.handler })
const dataDir = makeDataDir('zinth-bench-engines-')
const server = await startDevserver(dataDir, { program: folder.devserverPath })
const epubPath = path.join(dataDir, 'reader.epub')
fs.writeFileSync(epubPath, readerEpub())
await server.invoke('library_import_books', { paths: [epubPath] })
const bookId = (await server.invoke('library_list_books', {}))[0].id
await server.invoke('app_kv_set', {
  key: 'tolvan.settings.app',
  value: { assistantEngine: 'claude_code', aiEndpoint: { baseUrl: `${standIn.baseUrl}/v1`, model: 'own-model' } },
})
folder.claudeScript([
  { type: 'assistant.delta', delta: 'Looking at the chapter' },
  { type: 'assistant.final', answerMarkdown: 'The ferry ran **twice** a day.' },
])

const browser = await launchBrowser()
const { page } = await newPage(browser.context)
await page.goto(server.pageUrl.replace('#/', `#/reader/${bookId}`))
await page.locator('[data-testid="reader-page-badge"]').waitFor({ timeout: 60000 })
await page.locator('[data-testid="reader-toggle-right"]').click()
await page.locator('[data-testid="reader-assistant"]').waitFor()

/** Asks and returns the page's times: Enter → start command sent, its answer, the first line shown. */
async function measuredQuestion(question) {
  const n = await page.locator('[data-testid="assistant-turn"]').count()
  await page.evaluate((index) => {
    const w = window
    w.__times = { asked: null, shown: null }
    performance.clearResourceTimings()
    document.addEventListener('keydown', (e) => e.key === 'Enter' && (w.__times.asked = performance.now()), { capture: true, once: true })
    const list = document.querySelector('[data-testid="reader-assistant-turns"]')
    const observer = new MutationObserver(() => {
      const turn = list.querySelectorAll('[data-testid="assistant-turn"]')[index]
      if (!turn?.querySelector('[data-step-type="note"]')) return
      w.__times.shown = performance.now()
      observer.disconnect()
    })
    observer.observe(list, { childList: true, subtree: true })
  }, n)
  await page.locator('[data-testid="reader-assistant-input"]').fill(question)
  await page.keyboard.press('Enter')
  await page.locator('[data-testid="assistant-turn"]').nth(n).locator('[data-testid="assistant-answer"]').getByText('twice').waitFor()
  await page.locator('[data-testid="reader-assistant-send"]').waitFor()
  return page.evaluate(() => {
    const start = performance.getEntriesByType('resource').find((e) => e.name.includes('/ipc/claude_code_bridge_start'))
    const t = window.__times
    return { total: t.shown - t.asked, before: start.startTime - t.asked, command: start.responseEnd - start.startTime, after: t.shown - start.responseEnd }
  })
}

// (1) Later questions of one session.
await measuredQuestion('warm up')
const later = []
for (let r = 0; r < ROUNDS; r++) later.push(await measuredQuestion(`later question ${r}`))

// (2) The first question of a new session (its title answer held back 2 s) against the second one.
chat.setObjectDelay(2000)
const titled = []
const untitled = []
for (let r = 0; r < Math.ceil(ROUNDS / 2); r++) {
  await page.locator('[data-testid="reader-assistant-new"]').click()
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]').length === 0)
  titled.push(await measuredQuestion(`first question ${r}`))
  untitled.push(await measuredQuestion(`second question ${r}`))
}

const part = (xs, k) => xs.map((x) => x[k])
console.log(`load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`)
console.log(`question → first agent line on screen (${later.length} later questions): ${stats(part(later, 'total'))} (target ≤ 150 ms)`)
console.log(`  before the start command ${stats(part(later, 'before'))}; start command ${stats(part(later, 'command'))}; start answered → line shown ${stats(part(later, 'after'))}`)
console.log(`first question of a session, title answer held 2 s: ${stats(part(titled, 'total'))}; the second question: ${stats(part(untitled, 'total'))} (target: within ± 50 ms)`)
console.log(`  p50 difference ${fmt(pct(part(titled, 'total'), 0.5) - pct(part(untitled, 'total'), 0.5))}`)

await browser.close()
await server.stop()
await standIn.close()
fs.rmSync(dataDir, { recursive: true, force: true })
folder.remove()
