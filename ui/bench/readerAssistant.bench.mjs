// The reader assistant on the user's own endpoint against the stand-in's
// scripted chat: (1) the stand-in's first content chunk → that text on screen
// (target ≤ 50 ms p50, ≤ 100 ms p95); (2) a 30-step tool loop against an
// instant stand-in, our own time (≤ 1.5 s; step 30 ≤ 3 × step 1); (3) 5,000
// deltas of 8 characters, main-thread time (≤ 1 s); (4) opening a session of
// 100 turns with 30-step timelines, click → painted (≤ 500 ms).
// Run: npm run build && ZINTH_BIN_DIR=<build/bin> node bench/readerAssistant.bench.mjs
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { chatSteps, createChatScript } from '../tests/support/chatStandIn.mjs'
import { startHostedStandIn } from '../tests/support/hostedStandIn.mjs'
import { readerEpub } from '../tests/browser/support/books.mjs'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { makeDataDir, startDevserver } from '../tests/browser/support/devserver.mjs'

const ROUNDS = Number(process.env.ROUNDS ?? 15)
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))]
const fmt = (ms) => `${ms.toFixed(1)} ms`

const chat = createChatScript()
const standIn = await startHostedStandIn({ chat: chat.handler })
const dataDir = makeDataDir('zinth-bench-assistant-')
const server = await startDevserver(dataDir)
const epubPath = path.join(dataDir, 'reader.epub')
fs.writeFileSync(epubPath, readerEpub())
await server.invoke('library_import_books', { paths: [epubPath] })
const bookId = (await server.invoke('library_list_books', {}))[0].id
await server.invoke('app_kv_set', {
  key: 'tolvan.settings.app',
  value: {
    aiEndpoint: { baseUrl: `${standIn.baseUrl}/v1`, model: 'own-model' },
    vectorEndpoint: { baseUrl: standIn.plainEmbeddingBase, model: 'baai/bge-m3' },
  },
})

// (4)'s session: 100 turns of 30 steps each, older than the panel's own session.
const big = await server.invoke('ai_chat_create_session', { args: { kind: 'reader', title: 'Big session', engine: 'zinth' } })
const t0 = Date.now() - 86_400_000
for (let i = 0; i < 100; i++) {
  const timeline = Array.from({ length: 30 }, (_, k) =>
    k % 2
      ? { id: `n${i}-${k}`, type: 'note', text: `[PLAN] step ${k} of turn ${i}`, createdAt: t0, updatedAt: t0 }
      : { id: `s${i}-${k}`, type: 'tool', callId: `c${i}-${k}`, tool: 'vector_search_chapter', purpose: 'Run semantic search in the current chapter.', args: { query: 'q' }, status: 'ok', startedAt: t0, endedAt: t0 + 5, durationMs: 5, resultPreview: '{"hits":[]}', error: null },
  )
  const turn = {
    id: `turn-${i}`, createdAt: t0 + i, mode: 'custom', question: `Question ${i}?`, anchorSelection: null, references: [],
    assistant: { answerMarkdown: `Answer ${i} with **bold** text and a list:\n\n- one\n- two`, citations: [{ type: 'book', chapterTitle: 'Chapter One', cfi: 'epubcfi(/6/2!/4/2)', snippet: 'A source.' }], actions: [], keyPoints: [], followUps: [] },
    timeline, status: 'done', error: null,
  }
  await server.invoke('ai_chat_upsert_turn', { args: { sessionId: big.id, turnId: turn.id, createdAt: turn.createdAt, payload: { v: 1, kind: 'reader', turn } } })
}
await new Promise((r) => setTimeout(r, 20))
await server.invoke('ai_chat_create_session', { args: { kind: 'reader', title: '', engine: 'zinth' } })

const browser = await launchBrowser()
const { page } = await newPage(browser.context)
const cdp = await browser.context.newCDPSession(page)
await cdp.send('Performance.enable')
async function profiled(on, work) {
  if (!on) return work()
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.start')
  const out = await work()
  const { profile } = await cdp.send('Profiler.stop')
  const self = new Map()
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame
    const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000)
  })
  console.log([...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 20).map(([k, v]) => `  ${v.toFixed(0)} ms ${k}`).join('\n'))
  return out
}

// CPU time of the page's main thread (the main threads of the renderers started from this process, in
// 10 ms ticks): unlike task time it does not grow when a busy machine takes the thread away in the
// middle of a task.
function descendants(root) {
  const children = new Map()
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
      const ppid = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]
      if (!children.has(ppid)) children.set(ppid, [])
      children.get(ppid).push(pid)
    } catch {
      /* gone meanwhile */
    }
  }
  const out = []
  const walk = (pid) => (children.get(pid) ?? []).forEach((c) => (out.push(c), walk(c)))
  walk(String(root))
  return out
}
function rendererMainCpuMs() {
  let ticks = 0
  for (const pid of descendants(process.pid)) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue
      // The main thread is the one whose id is the process id.
      const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8')
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      ticks += Number(f[11]) + Number(f[12])
    } catch {
      /* gone meanwhile */
    }
  }
  return ticks * 10
}

await page.goto(server.pageUrl.replace('#/', `#/reader/${bookId}`))
await page.locator('[data-testid="reader-page-badge"]').waitFor({ timeout: 30000 })
await page.locator('[data-testid="reader-toggle-right"]').click()
await page.locator('[data-testid="reader-assistant"]').waitFor()

async function ask(question) {
  await page.locator('[data-testid="reader-assistant-input"]').fill(question)
  await page.keyboard.press('Enter')
}
const settle = () => page.locator('[data-testid="reader-assistant-send"]').waitFor({ timeout: 60000 })
const turnCount = () => page.locator('[data-testid="assistant-turn"]').count()

// (1) First chunk → on screen. The page notes (wall clock) when a work-log note first shows the marker.
const firsts = []
for (let r = 0; r < ROUNDS; r++) {
  const marker = `MARK${r}X`
  const before = await turnCount()
  await page.evaluate(({ marker }) => {
    window.__seenAt = null
    const obs = new MutationObserver(() => {
      if (window.__seenAt) return
      for (const el of document.querySelectorAll('[data-step-type="note"]')) {
        if (el.textContent.includes(marker)) {
          window.__seenAt = Date.now()
          obs.disconnect()
          return
        }
      }
    })
    obs.observe(document.body, { subtree: true, childList: true, characterData: true })
  }, { marker })
  chat.push(chatSteps.text(`${marker} and the rest of the answer text.`, { size: 8 }))
  await ask(`first chunk ${r}`)
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid="assistant-turn"]').length > n && window.__seenAt, before)
  await settle()
  firsts.push((await page.evaluate(() => window.__seenAt)) - chat.firstContentAt.at(-1))
}

// (2) A 30-step loop: 29 cheap tool steps, then the answer; the stand-in answers at once.
const loops = []
for (let r = 0; r < 3; r++) {
  const from = chat.requests.length
  for (let k = 0; k < 29; k++) chat.push(chatSteps.toolCall('get_reader_state', {}, { parts: 2 }))
  chat.push(chatSteps.text(`Loop ${r} done.`))
  const started = Date.now()
  const cpuStarted = rendererMainCpuMs()
  await profiled(process.env.PROFILE === 'loop' && r === 1, async () => {
    await ask(`loop ${r}`)
    await page.waitForFunction((n) => [...document.querySelectorAll('[data-testid="assistant-answer"]')].some((e) => e.textContent.includes(`Loop ${n} done.`)), r, { timeout: 60000 })
  })
  const total = Date.now() - started
  const cpu = rendererMainCpuMs() - cpuStarted
  await settle()
  const at = chat.requests.slice(from).map((q) => q.at)
  const steps = at.slice(1).map((t, i) => t - at[i])
  loops.push({ total, cpu, first: steps[0], last: steps.at(-1), count: at.length })
}

// (3) 5,000 deltas of 8 characters: main-thread task time from the question to the answer.
const long = Array.from({ length: 5000 }, (_, i) => String(i % 10).repeat(7) + ' ').join('')
chat.push(chatSteps.text(`${long}END5000`, { size: 8 }))
const PARTS = ['TaskDuration', 'LayoutDuration', 'RecalcStyleDuration']
const partsNow = async () => {
  const all = (await cdp.send('Performance.getMetrics')).metrics
  return Object.fromEntries(PARTS.map((n) => [n, all.find((m) => m.name === n).value]))
}
const before3 = await partsNow()
const cpuBefore3 = rendererMainCpuMs()
await profiled(process.env.PROFILE === 'deltas', async () => {
  await ask('five thousand deltas')
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="assistant-answer"]')].some((e) => e.textContent.includes('END5000')), null, { timeout: 120000 })
  await settle()
})
const after3 = await partsNow()
const deltasCpuMs = rendererMainCpuMs() - cpuBefore3
const deltaParts = Object.fromEntries(PARTS.map((n) => [n, (after3[n] - before3[n]) * 1000]))

// (4) Opening the 100-turn session from the history menu.
const opens = []
const openCpu = []
for (let r = 0; r < 5; r++) {
  await page.locator('[data-testid="reader-assistant-new"]').click()
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]').length === 0)
  await page.locator('[data-testid="reader-assistant-history"]').click()
  const row = page.locator('[data-testid="assistant-history-row"]', { hasText: 'Big session' })
  await row.waitFor()
  const cpuOpen = rendererMainCpuMs()
  const ms = await profiled(process.env.PROFILE === 'open' && r === 1, () => row.evaluate(
    (el) =>
      new Promise((resolve) => {
        const start = performance.now()
        el.click()
        const check = () => {
          if (document.querySelectorAll('[data-testid="assistant-turn"]').length === 100) {
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0))
          } else requestAnimationFrame(check)
        }
        check()
      }),
  ))
  opens.push(ms)
  openCpu.push(rendererMainCpuMs() - cpuOpen)
}

console.log(`first content chunk → on screen (${firsts.length} questions): p50 ${fmt(pct(firsts, 0.5))}, p95 ${fmt(pct(firsts, 0.95))} (target ≤ 50 / ≤ 100 ms)`)
for (const l of loops) {
  console.log(`30-step loop (${l.count} requests): ${fmt(l.total)} in all (page main-thread CPU ${fmt(l.cpu)}), step 1 ${fmt(l.first)}, step 30 ${fmt(l.last)} (target ≤ 1500 ms, step 30 ≤ 3 × step 1)`)
}
console.log(`5,000 deltas of 8 characters: main-thread task time ${fmt(deltaParts.TaskDuration)} (target ≤ 1000 ms; layout ${fmt(deltaParts.LayoutDuration)}, style ${fmt(deltaParts.RecalcStyleDuration)}), main-thread CPU time ${fmt(deltasCpuMs)}`)
console.log(`open a 100-turn session of 30-step timelines: p50 ${fmt(pct(opens, 0.5))}, max ${fmt(Math.max(...opens))} (target ≤ 500 ms); main-thread CPU p50 ${fmt(pct(openCpu, 0.5))}`)
console.log(`load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`)

await browser.close()
await server.stop()
await standIn.close()
fs.rmSync(dataDir, { recursive: true, force: true })
