// The thought assistant's book readers, contents labels and conversation
// history on the user's own endpoint against the stand-in's scripted chat:
// (1) sources from 8 EPUB books: the answer's sources shown → every label
//     read from its book's contents (target ≤ 3 s), no hidden container left;
// (2) get_book_chapter_content on a 300-section EPUB (≤ 1 s each, 20 calls in
//     one run; the JS heap after them back within 10 MB of before) and
//     get_book_page_range_content over 50 PDF pages (≤ 3 s);
// (3) conversation_history over 120 sessions × 50 turns (≤ 1.5 s).
// Tool times are the tool steps' own durations (call → result in the page).
// Run: npm run build && ZINTH_BIN_DIR=<build/bin> node bench/thoughtAssistant.bench.mjs
// Seeding takes minutes on a busy machine: BENCH_DATA_DIR=<folder> keeps the
// seeded data there and reuses it on the next run.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { chatSteps, createChatScript } from '../tests/support/chatStandIn.mjs'
import { startHostedStandIn } from '../tests/support/hostedStandIn.mjs'
import { outlinedPdf, sectionedEpub } from '../tests/browser/support/books.mjs'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { makeDataDir, startDevserver } from '../tests/browser/support/devserver.mjs'

const ROUNDS = Number(process.env.ROUNDS ?? 3)
const fmt = (ms) => `${Math.round(ms)} ms`
const load = () => os.loadavg()[0].toFixed(1)
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const chat = createChatScript()
const standIn = await startHostedStandIn({ chat: chat.handler })
const kept = process.env.BENCH_DATA_DIR
const reuse = !!kept && fs.existsSync(path.join(kept, 'library'))
if (kept) fs.mkdirSync(kept, { recursive: true })
const dataDir = kept || makeDataDir('zinth-bench-thought-')
const server = await startDevserver(dataDir)

// Books: 8 small EPUBs with a highlight each, one of 300 sections, a PDF of 50 pages.
const paths = []
for (let i = 0; i < 8; i++) {
  const p = path.join(dataDir, `label-${i}.epub`)
  fs.writeFileSync(p, sectionedEpub({ id: `label-book-${i}`, title: `Label Book ${i}`, sections: 12 }))
  paths.push(p)
}
const longPath = path.join(dataDir, 'long.epub')
fs.writeFileSync(longPath, sectionedEpub({ id: 'long-book', title: 'Long Book', sections: 300, paragraphs: 6 }))
const pdfPath = path.join(dataDir, 'fifty.pdf')
const pages = Array.from({ length: 50 }, (_, i) => [`Page ${i + 1}`, ...Array.from({ length: 30 }, (_, l) => `Line ${l + 1} of page ${i + 1}: the river kept its own counsel.`)])
fs.writeFileSync(pdfPath, outlinedPdf({ title: 'Fifty Pages', pages, outline: [{ title: 'Start', page: 1 }] }))
if (!reuse) await server.invoke('library_import_books', { paths: [...paths, longPath, pdfPath] })
const books = await server.invoke('library_list_books', {})
const labelBooks = books.filter((b) => b.title.startsWith('Label Book'))
const longId = books.find((b) => b.title === 'Long Book').id
const pdfId = books.find((b) => b.format === 'pdf').id
// The 8 label books are the most recently read: the thought tools' default scope.
for (const [i, b] of labelBooks.entries()) {
  const locator = { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/10!/4/2)', fraction: 0.3 } }
  await server.invoke('reader_set_reading_position', { args: { position: { bookId: b.id, locator, updatedAt: Date.now() + i } } })
}
for (const b of reuse ? [] : labelBooks) {
  const at = { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/10!/4/2)' } }
  await server.invoke('reader_create_annotation', {
    args: { bookId: b.id, type: 'highlight', range: { start: at, end: at }, style: { kind: 'highlight', colorSlot: 1 }, excerpt: `Highlight in ${b.title}`, chapterKey: 'OEBPS/s5.xhtml' },
  })
}

// 120 thought sessions of 50 turns each, all inside the last week; one turn in ten mentions the needle.
const now = Date.now()
const seedStart = performance.now()
for (let s = 0; s < (reuse ? 0 : 120); s++) {
  const session = await server.invoke('ai_chat_create_session', { args: { kind: 'thought', title: `Session ${s}`, engine: 'zinth' } })
  const writes = []
  for (let k = 0; k < 50; k++) {
    const createdAt = now - 5 * 86_400_000 + s * 3_000_000 + k * 1000
    const turn = {
      id: `t-${s}-${k}`, createdAt, task: 'overview', question: `Question ${k} of session ${s}${k % 10 === 0 ? ' about the needle' : ''}?`, references: [],
      assistant: { answerMarkdown: `Answer ${k}: ${'words '.repeat(60)}`, citations: [], actions: [], keyPoints: [], followUps: [] },
      timeline: [], status: 'done', error: null,
    }
    writes.push(server.invoke('ai_chat_upsert_turn', { args: { sessionId: session.id, turnId: turn.id, createdAt, payload: { v: 1, kind: 'thought', turn } } }))
  }
  await Promise.all(writes)
}
console.log(`seeded 120 × 50 turns in ${fmt(performance.now() - seedStart)}`)
await server.invoke('app_kv_set', { key: 'tolvan.settings.app', value: { aiEndpoint: { baseUrl: `${standIn.baseUrl}/v1`, model: 'own-model' } } })

const browser = await launchBrowser()
const { page, errors } = await newPage(browser.context)
const cdp = await browser.context.newCDPSession(page)
await cdp.send('Performance.enable')
const heap = async () => {
  await cdp.send('HeapProfiler.collectGarbage')
  await cdp.send('HeapProfiler.collectGarbage')
  return (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'JSHeapUsedSize').value
}

await page.goto(server.pageUrl.replace('#/', '#/chat'))
await page.locator('[data-testid="thought-assistant"]').waitFor({ timeout: 60000 })
// A session of its own once the page's start has chosen one (the most recent seeded session).
await page.waitForFunction(() => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('thoughtAi')?.activeSessionId, null, { timeout: 60000 })
await page.locator('[data-testid="thought-assistant-new"]').click()
await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]').length === 0)

const turns = () => page.locator('[data-testid="assistant-turn"]')
/** Asks with the scripted steps and waits for the answer; answers the new turn's index. */
async function ask(question, steps) {
  const n = await turns().count()
  chat.push(...steps)
  await page.locator('[data-testid="thought-assistant-input"]').fill(question)
  await page.keyboard.press('Enter')
  await page.waitForFunction((n) => {
    const t = document.querySelectorAll('[data-testid="assistant-turn"]')[n]
    return t && t.dataset.turnStatus !== 'running'
  }, n, { timeout: 600000, polling: 100 })
  const status = await turns().nth(n).getAttribute('data-turn-status')
  if (status !== 'done') throw new Error(`turn ${n} ended ${status}: ${await turns().nth(n).innerText()}`)
  return n
}
/** The tool steps of the newest stored thought turn: [tool, durationMs, ok]. */
async function storedSteps() {
  const [session] = await server.invoke('ai_chat_list_sessions', { args: { kind: 'thought', query: '', limit: 1 } })
  const { turns: stored } = await server.invoke('ai_chat_get_session', { args: { sessionId: session.id } })
  const last = stored.map((t) => (typeof t.payload === 'string' ? JSON.parse(t.payload) : t.payload).turn).sort((a, b) => a.createdAt - b.createdAt).at(-1)
  return last.timeline.filter((s) => s.type === 'tool').map((s) => [s.tool, s.durationMs, s.status === 'ok', s.resultPreview])
}

// (1) Contents labels of 8 books.
{
  await ask('What did I highlight across my books?', [chatSteps.toolCall('list_thought_items', { limit: 8 }), chatSteps.text('Eight highlights.')])
  const shown = await (await page.waitForFunction(() => document.querySelector('[data-testid="assistant-citations"]') && performance.now(), null, { polling: 'raf' })).jsonValue()
  const labelled = await (
    await page.waitForFunction(
      () => {
        const text = document.querySelector('[data-testid="assistant-citations"]')?.textContent ?? ''
        return (text.match(/Section 5 of Label Book/g) ?? []).length >= 8 && performance.now()
      },
      null,
      { polling: 'raf', timeout: 120000 },
    ).catch(async (err) => {
      throw new Error(`${err.message}\nsources: ${await page.locator('[data-testid="assistant-citations"]').first().innerText()}`)
    })
  ).jsonValue()
  const left = await page.evaluate(() => document.querySelectorAll('[data-tolvan-thought-toc], [data-tolvan-agent]').length)
  console.log(`(1) sources shown → 8 books labelled from their contents: ${fmt(labelled - shown)} (target ≤ 3000 ms); hidden containers left: ${left}; load ${load()}`)
}

// (2) Book content readers.
{
  const calls = (n) =>
    Array.from({ length: n }, (_, k) =>
      chatSteps.toolCall('get_book_chapter_content', { bookId: longId, chapterKey: `OEBPS/s${140 + k * 7}.xhtml`, maxPagesOrSections: 1 }),
    )
  // One call first, so that code loaded and compiled on first use is not counted as kept memory.
  await ask('Quote the long book once.', [...calls(1), chatSteps.text('Quoted.')])
  const before = await heap()
  await ask('Quote the long book.', [...calls(20), chatSteps.text('Quoted.')])
  const after = await heap()
  const steps = await storedSteps()
  await ask('Quote the long book again.', [...calls(20), chatSteps.text('Quoted.')])
  const again = await heap()
  const times = steps.map((s) => s[1])
  const failed = steps.filter((s) => !s[2])
  console.log(
    `(2a) get_book_chapter_content on 300 sections, 20 calls: median ${fmt(median(times))}, first ${fmt(times[0])}, max ${fmt(Math.max(...times))} (target ≤ 1000 ms)` +
      `${failed.length ? `; FAILED ${failed.length}: ${failed[0][3]}` : ''}; JS heap after 20 calls − before ${((after - before) / 1048576).toFixed(1)} MB (target ≤ 10 MB), after 20 more ${((again - after) / 1048576).toFixed(1)} MB; load ${load()}`,
  )
  const leftover = await page.evaluate(() => document.querySelectorAll('[data-tolvan-agent], [data-tolvan-thought-toc]').length)
  const ranges = []
  for (let r = 0; r < ROUNDS; r++) {
    await ask(`Read the PDF, round ${r}.`, [chatSteps.toolCall('get_book_page_range_content', { bookId: pdfId, startPage: 1, endPage: 50, maxItems: 50 }), chatSteps.text('Read.')])
    const [step] = await storedSteps()
    if (!step[2]) throw new Error(`page range failed: ${step[3]}`)
    ranges.push(step[1])
  }
  console.log(`(2b) get_book_page_range_content over 50 PDF pages: ${ranges.map(fmt).join(', ')} (target ≤ 3000 ms); hidden containers left: ${leftover}; load ${load()}`)
}

// (3) Conversation history.
{
  const times = []
  for (let r = 0; r < ROUNDS; r++) {
    await ask(`What did we say about the needle? ${r}`, [
      chatSteps.toolCall('conversation_history', { kinds: 'thought', preset: 'last_n_days', days: 7, query: 'needle', sessionLimit: 120, turnLimit: 180 }),
      chatSteps.text('Some things.'),
    ])
    const [step] = await storedSteps()
    if (!step[2]) throw new Error(`conversation_history failed: ${step[3]}`)
    times.push(step[1])
  }
  console.log(`(3) conversation_history over 120 sessions × 50 turns: ${times.map(fmt).join(', ')} (target ≤ 1500 ms); load ${load()}`)
}

if (errors.length) console.log('page errors:', errors)
await browser.close()
await server.stop()
await standIn.close()
if (!kept) fs.rmSync(dataDir, { recursive: true, force: true })
