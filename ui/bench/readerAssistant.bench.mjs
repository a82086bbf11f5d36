// The reader assistant on the user's own endpoint against the stand-in's
// scripted chat, beside the no-framework SDK page (`sdkPage/`) on the same
// origin and stand-in: (1) the stand-in's first content chunk → that text on
// screen (target ≤ 50 ms p50, ≤ 100 ms p95); (2) a 30-step tool loop against
// an instant stand-in, page main-thread CPU (≤ 1.5 × the SDK page's; step 30
// ≤ 3 × step 1); (3) 5,000 deltas of 8 characters, main-thread CPU (≤ 1.5 ×
// the SDK page's); (4) opening a session of 100 turns with 30-step timelines,
// click → painted (≤ 2 × the SDK page's).
// Run: npm run build && ZINTH_BIN_DIR=<build/bin> node bench/readerAssistant.bench.mjs
import { chatSteps } from '../tests/support/chatStandIn.mjs'
import { fmt, load, measured, median, pct, rendererMainCpuMs, seedSession, startAssistantBench } from './assistantBench.mjs'

const ROUNDS = Number(process.env.ROUNDS ?? 15)
const ratio = (a, b, target) => `${(a / b).toFixed(2)}× (target ≤ ${target}×)`

let big = null
const bench = await startAssistantBench({ before: async (server) => (big = await seedSession(server, 'Big session', 100)) })
const { chat, page, cdp, app } = bench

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

// (1) First chunk → on screen. The page notes (wall clock) when a work-log note first shows the marker.
const firsts = []
for (let r = 0; r < ROUNDS; r++) {
  const marker = `MARK${r}X`
  const before = await page.locator('[data-testid="assistant-turn"]').count()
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
  await app.ask(`first chunk ${r}`)
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid="assistant-turn"]').length > n && window.__seenAt, before)
  await app.settle()
  firsts.push((await page.evaluate(() => window.__seenAt)) - chat.firstContentAt.at(-1))
}

// (2) A 30-step loop: 29 cheap tool steps, then the answer; the stand-in answers at once.
const queueLoop = (label) => {
  for (let k = 0; k < 29; k++) chat.push(chatSteps.toolCall('get_reader_state', {}, { parts: 2 }))
  chat.push(chatSteps.text(`${label} done.`))
}
const loops = []
for (let r = 0; r < 3; r++) {
  const from = chat.requests.length
  queueLoop(`Loop ${r}`)
  const m = await profiled(process.env.PROFILE === 'loop' && r === 1, () =>
    measured(async () => {
      await app.ask(`loop ${r}`)
      await app.answered(`Loop ${r} done.`)
    }),
  )
  await app.settle()
  const at = chat.requests.slice(from).map((q) => q.at)
  const steps = at.slice(1).map((t, i) => t - at[i])
  loops.push({ ...m, first: steps[0], last: steps.at(-1), count: at.length })
}
const sdk = await bench.sdkPage()
const sdkLoops = []
for (let r = 0; r < 3; r++) {
  queueLoop(`SDK loop ${r}`)
  sdkLoops.push(await measured(() => sdk.ask(`sdk loop ${r}`)))
}

// (3) 5,000 deltas of 8 characters: main-thread CPU from the question to the answer.
const long = Array.from({ length: 5000 }, (_, i) => String(i % 10).repeat(7) + ' ').join('')
const PARTS = ['TaskDuration', 'LayoutDuration', 'RecalcStyleDuration']
const partsNow = async () => {
  const all = (await cdp.send('Performance.getMetrics')).metrics
  return Object.fromEntries(PARTS.map((n) => [n, all.find((m) => m.name === n).value]))
}
chat.push(chatSteps.text(`${long}END5000`, { size: 8 }))
const before3 = await partsNow()
const deltas = await profiled(process.env.PROFILE === 'deltas', () =>
  measured(async () => {
    await app.ask('five thousand deltas')
    await app.answered('END5000', 120000)
    await app.settle()
  }),
)
const after3 = await partsNow()
const deltaParts = Object.fromEntries(PARTS.map((n) => [n, (after3[n] - before3[n]) * 1000]))
chat.push(chatSteps.text(`${long}END5000`, { size: 8 }))
const sdkDeltas = await measured(() => sdk.ask('five thousand deltas'))

// (4) Opening the 100-turn session: the app from its history menu, the SDK page from the back end.
const opens = []
const openCpu = []
for (let r = 0; r < 5; r++) {
  const before = rendererMainCpuMs()
  opens.push(await profiled(process.env.PROFILE === 'open' && r === 1, () => app.open('Big session', 'Question 99?')))
  openCpu.push(rendererMainCpuMs() - before)
}
const sdkOpens = []
const sdkOpenCpu = []
for (let r = 0; r < 5; r++) {
  const m = await measured(() => sdk.open(big.id))
  sdkOpens.push(m.out)
  sdkOpenCpu.push(m.cpu)
}

const cpuOf = (xs) => median(xs.map((x) => x.cpu))
console.log(`first content chunk → on screen (${firsts.length} questions): p50 ${fmt(pct(firsts, 0.5))}, p95 ${fmt(pct(firsts, 0.95))} (target ≤ 50 / ≤ 100 ms)`)
for (const l of loops) {
  console.log(`30-step loop (${l.count} requests): ${fmt(l.wall)} in all (page main-thread CPU ${fmt(l.cpu)}), step 1 ${fmt(l.first)}, step 30 ${fmt(l.last)} (step 30 ≤ 3 × step 1)`)
}
console.log(`30-step loop, main-thread CPU p50: app ${fmt(cpuOf(loops))}, SDK page ${fmt(cpuOf(sdkLoops))}: ${ratio(cpuOf(loops), cpuOf(sdkLoops), 1.5)}`)
console.log(`5,000 deltas of 8 characters, main-thread CPU: app ${fmt(deltas.cpu)} (task time ${fmt(deltaParts.TaskDuration)}, layout ${fmt(deltaParts.LayoutDuration)}, style ${fmt(deltaParts.RecalcStyleDuration)}), SDK page ${fmt(sdkDeltas.cpu)}: ${ratio(deltas.cpu, sdkDeltas.cpu, 1.5)}`)
console.log(`open a 100-turn session of 30-step timelines, click → painted p50: app ${fmt(median(opens))} (main-thread CPU ${fmt(median(openCpu))}), SDK page ${fmt(median(sdkOpens))} (main-thread CPU ${fmt(median(sdkOpenCpu))}): ${ratio(median(opens), median(sdkOpens), 2)}`)
console.log(load())

await bench.close()
