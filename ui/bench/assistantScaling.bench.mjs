// How the reader assistant's cost grows with what it holds, on the user's own
// endpoint against the stand-in's instant scripted chat: (1) a 30-step tool
// run in a session of 1,000 turns against the same run in a new session, page
// main-thread CPU (≤ 1.3×); (2) opening a stored session of 1,000 turns against
// one of 10, click → painted (≤ 1.3×); (3) a 30-step run with 4,900 usage
// events already stored against one with none, main-thread CPU counted until
// the run's own events are stored (≤ 1.2×).
// Run: npm run build && ZINTH_BIN_DIR=<build/bin> node bench/assistantScaling.bench.mjs
import { chatSteps } from '../tests/support/chatStandIn.mjs'
import { fmt, load, measured, median, rendererMainCpuMs, seedSession, startAssistantBench } from './assistantBench.mjs'

const ROUNDS = Number(process.env.ROUNDS ?? 5)
const ratio = (a, b, target) => `${(a / b).toFixed(2)}× (target ≤ ${target}×)`
const EVENTS_KEY = 'tolvan.analytics.events'

const bench = await startAssistantBench({
  before: async (server) => {
    await seedSession(server, 'Ten turns', 10)
    await seedSession(server, 'Thousand turns', 1000)
  },
})
const { chat, server, app } = bench

let label = 0
async function loop() {
  const done = `Loop ${++label} done.`
  for (let k = 0; k < 29; k++) chat.push(chatSteps.toolCall('get_reader_state', {}, { parts: 2 }))
  chat.push(chatSteps.text(done))
  const m = await measured(async () => {
    await app.ask(`loop ${label}`)
    await app.answered(done)
  })
  await app.settle()
  return m
}

/** Runs `ROUNDS` loops after one unmeasured run (the first question of a session may compact its summary). */
async function loops() {
  await loop()
  const out = []
  for (let r = 0; r < ROUNDS; r++) out.push((await loop()).cpu)
  return out
}

// (2) Opening the stored sessions (before any run adds to them).
console.log('stored sessions written; opening them')
const opens = { 10: [], 1000: [] }
const openCpu = { 10: [], 1000: [] }
for (let r = 0; r < ROUNDS; r++) {
  for (const [n, title] of [[10, 'Ten turns'], [1000, 'Thousand turns']]) {
    const before = rendererMainCpuMs()
    opens[n].push(await app.open(title, `Question ${n - 1}?`))
    openCpu[n].push(rendererMainCpuMs() - before)
  }
}

// (1) A 30-step run in the thousand-turn session and in a new one.
console.log('runs in the 1,000-turn session')
await app.open('Thousand turns', 'Question 999?')
const inThousand = await loops()
await app.newSession()
const inNew = await loops()

// (3) A run counted until its own events are stored, over 4,900 stored events and over none.
async function storedRun(stored) {
  await server.invoke('app_kv_set', { key: EVENTS_KEY, value: Array.from({ length: stored }, (_, i) => ({ name: 'app_open', at: i, payload: { day: '2026-01-01' } })) })
  const from = Date.now()
  const m = await measured(async () => {
    await loop()
    for (let i = 0; ; i++) {
      if (i > 2400) throw new Error('the run\'s events were never stored')
      const events = (await server.invoke('app_kv_get', { key: EVENTS_KEY })) ?? []
      if (events.some((e) => e.name === 'reader_ai_final' && e.at >= from)) return
      await new Promise((r) => setTimeout(r, 25))
    }
  })
  return m.cpu
}
console.log('runs over stored usage events')
await app.newSession()
await loop()
const withEvents = { 0: [], 4900: [] }
for (let r = 0; r < ROUNDS; r++) {
  for (const n of [0, 4900]) withEvents[n].push(await storedRun(n))
}

console.log(`30-step run, main-thread CPU p50: in a 1,000-turn session ${fmt(median(inThousand))}, in a new session ${fmt(median(inNew))}: ${ratio(median(inThousand), median(inNew), 1.3)}`)
console.log(`open a stored session, click → painted p50: 1,000 turns ${fmt(median(opens[1000]))} (main-thread CPU ${fmt(median(openCpu[1000]))}), 10 turns ${fmt(median(opens[10]))} (CPU ${fmt(median(openCpu[10]))}): ${ratio(median(opens[1000]), median(opens[10]), 1.3)}`)
console.log(`30-step run until its events are stored, main-thread CPU p50: 4,900 events stored ${fmt(median(withEvents[4900]))}, none ${fmt(median(withEvents[0]))}: ${ratio(median(withEvents[4900]), median(withEvents[0]), 1.2)}`)
console.log(load())

await bench.close()
