// What the assistant benchmarks share: the page's main-thread CPU time, stored
// sessions written through the back end, the reader assistant opened on a
// book against the stand-in's scripted chat, and the no-framework SDK page
// (`sdkPage/`) built and served from the same origin as the app.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { build } from 'vite'
import { createChatScript } from '../tests/support/chatStandIn.mjs'
import { startHostedStandIn } from '../tests/support/hostedStandIn.mjs'
import { readerEpub } from '../tests/browser/support/books.mjs'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { makeDataDir, startDevserver, uiRoot } from '../tests/browser/support/devserver.mjs'

export const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))]
export const median = (xs) => pct(xs, 0.5)
export const fmt = (ms) => `${ms.toFixed(1)} ms`
export const load = () => `load average ${os.loadavg().map((l) => l.toFixed(1)).join(' / ')} on ${os.cpus().length} cores`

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

/**
 * CPU time of the renderers' main threads (started from this process, in 10 ms
 * ticks): unlike task time it does not grow when a busy machine takes the
 * thread away in the middle of a task.
 */
export function rendererMainCpuMs() {
  let ticks = 0
  for (const pid of descendants(process.pid)) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue
      const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8')
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      ticks += Number(f[11]) + Number(f[12])
    } catch {
      /* gone meanwhile */
    }
  }
  return ticks * 10
}

/** Main-thread CPU and wall time of `work`. */
export async function measured(work) {
  const cpu = rendererMainCpuMs()
  const started = Date.now()
  const out = await work()
  return { cpu: rendererMainCpuMs() - cpu, wall: Date.now() - started, out }
}

/** A stored reader session of `count` turns with `steps`-step work logs, older than any new session. */
export async function seedSession(server, title, count, steps = 30) {
  const session = await server.invoke('ai_chat_create_session', { args: { kind: 'reader', title, engine: 'zinth' } })
  const t0 = Date.now() - 86_400_000
  const writes = []
  for (let i = 0; i < count; i++) {
    const timeline = Array.from({ length: steps }, (_, k) =>
      k % 2
        ? { id: `n${i}-${k}`, type: 'note', text: `[PLAN] step ${k} of turn ${i}`, createdAt: t0, updatedAt: t0 }
        : { id: `s${i}-${k}`, type: 'tool', callId: `c${i}-${k}`, tool: 'vector_search_chapter', purpose: 'Run semantic search in the current chapter.', args: { query: 'q' }, status: 'ok', startedAt: t0, endedAt: t0 + 5, durationMs: 5, resultPreview: '{"hits":[]}', error: null },
    )
    const turn = {
      id: `${session.id}-turn-${i}`, createdAt: t0 + i, mode: 'custom', question: `Question ${i}?`, anchorSelection: null, references: [],
      assistant: { answerMarkdown: `Answer ${i} with **bold** text and a list:\n\n- one\n- two`, citations: [{ type: 'book', chapterTitle: 'Chapter One', cfi: 'epubcfi(/6/2!/4/2)', snippet: 'A source.' }], actions: [], keyPoints: [], followUps: [] },
      timeline, status: 'done', error: null,
    }
    writes.push(server.invoke('ai_chat_upsert_turn', { args: { sessionId: session.id, turnId: turn.id, createdAt: turn.createdAt, payload: { v: 1, kind: 'reader', turn } } }))
    if (writes.length >= 16) await Promise.all(writes.splice(0))
  }
  await Promise.all(writes)
  return session
}

/** ui/dist with the SDK page built beside it under sdk/, in a folder of its own. */
async function uiWithSdkPage(dir) {
  fs.cpSync(path.join(uiRoot, 'dist'), dir, { recursive: true })
  await build({
    configFile: false,
    logLevel: 'error',
    root: path.join(uiRoot, 'bench', 'sdkPage'),
    base: '/sdk/',
    build: { outDir: path.join(dir, 'sdk'), emptyOutDir: true, modulePreload: false },
  })
}

/**
 * The reader assistant opened on a book, against the stand-in's scripted chat
 * on the user's own endpoint, and the SDK page on the same origin. `before`
 * runs on the back end before the page opens (stored sessions, events).
 */
export async function startAssistantBench({ before = async () => {} } = {}) {
  const chat = createChatScript()
  const standIn = await startHostedStandIn({ chat: chat.handler })
  const dataDir = makeDataDir('zinth-bench-assistant-')
  const uiDir = path.join(dataDir, 'ui')
  await uiWithSdkPage(uiDir)
  const server = await startDevserver(dataDir, { uiDir })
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
  await before(server)
  await new Promise((r) => setTimeout(r, 20))
  await server.invoke('ai_chat_create_session', { args: { kind: 'reader', title: '', engine: 'zinth' } })

  const browser = await launchBrowser()
  const { page } = await newPage(browser.context)
  const cdp = await browser.context.newCDPSession(page)
  await cdp.send('Performance.enable')
  await page.goto(server.pageUrl.replace('#/', `#/reader/${bookId}`))
  await page.locator('[data-testid="reader-page-badge"]').waitFor({ timeout: 30000 })
  await page.locator('[data-testid="reader-toggle-right"]').click()
  await page.locator('[data-testid="reader-assistant"]').waitFor()

  // A page behind another one gets no animation frames: each side is brought to the front first.
  const app = {
    async ask(question) {
      await page.bringToFront()
      await page.locator('[data-testid="reader-assistant-input"]').fill(question)
      await page.keyboard.press('Enter')
    },
    settle: () => page.locator('[data-testid="reader-assistant-send"]').waitFor({ timeout: 60000 }),
    answered: (text, timeout = 60000) =>
      page.waitForFunction((t) => [...document.querySelectorAll('[data-testid="assistant-answer"]')].some((e) => e.textContent.includes(t)), text, { timeout }),
    async newSession() {
      await page.locator('[data-testid="reader-assistant-new"]').click()
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]').length === 0)
    },
    /** Opens the stored session from the history menu; ms from the click until its last turn is painted. */
    async open(title, lastQuestion) {
      await page.bringToFront()
      await app.newSession()
      await page.locator('[data-testid="reader-assistant-history"]').click()
      const row = page.locator('[data-testid="assistant-history-row"]', { hasText: title })
      await row.waitFor()
      return row.evaluate(
        (el, last) =>
          new Promise((resolve, reject) => {
            const start = performance.now()
            el.click()
            const check = () => {
              const turns = document.querySelectorAll('[data-testid="assistant-turn"]')
              if (turns.length && turns[turns.length - 1].textContent.includes(last)) {
                requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0))
              } else if (performance.now() - start > 120000) reject(new Error(`the session never showed ${last}`))
              else requestAnimationFrame(check)
            }
            check()
          }),
        lastQuestion,
      )
    },
  }

  let sdk = null
  async function sdkPage() {
    if (sdk) return sdk
    const { page: p } = await newPage(browser.context)
    await p.goto(`${server.base}sdk/index.html?token=${encodeURIComponent(server.token)}`)
    await p.waitForFunction(() => typeof window.sdkAsk === 'function')
    sdk = {
      page: p,
      ask: async (question) => {
        await p.bringToFront()
        return p.evaluate((a) => window.sdkAsk(a), { baseUrl: `${standIn.baseUrl}/v1`, model: 'own-model', question })
      },
      open: async (sessionId) => {
        await p.bringToFront()
        return p.evaluate((id) => window.sdkOpen(id), sessionId)
      },
    }
    return sdk
  }

  return {
    chat, standIn, server, browser, page, cdp, bookId, app, sdkPage,
    async close() {
      await browser.close()
      await server.stop()
      await standIn.close()
      fs.rmSync(dataDir, { recursive: true, force: true })
    },
  }
}
