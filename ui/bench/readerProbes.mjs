// The reader benchmarks' measures in the page, shared by the benchmark
// scripts: probes installed before the page's own scripts (long tasks and the
// timing of every command sent to the development server), open-to-first-page,
// page turns, and one book's full-text index build (one replacement or a
// staged upload); and the result table.

export const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : NaN
}
export const ms = (x) => (Number.isFinite(x) ? `${Math.round(x)} ms` : 'n/a')

// Runs in the page before any of its scripts: long tasks and the timing of
// every command the page sends to the development server.
export function pageProbes() {
  window.__bench = {
    longTasks: [],
    ipc: [],
    // The reader's state store, reached through the mounted application.
    store: () => document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia?._s.get('reader') ?? null,
    // A PDF page counts as shown once the viewer has put its canvas in place.
    pageShown: (s) => s.bookFormat !== 'pdf' || !!document.querySelector(`.page[data-page-number="${s.page}"] canvas`),
  }
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__bench.longTasks.push({ start: e.startTime, duration: e.duration })
    }).observe({ type: 'longtask', buffered: true })
  } catch {
    /* no long-task timing in this browser */
  }
  const fetch0 = window.fetch.bind(window)
  window.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input.url
    const m = /\/ipc\/([a-z0-9_]+)/.exec(url)
    if (!m) return fetch0(input, init)
    const rec = { cmd: m[1], start: performance.now(), end: NaN, body: null }
    if (m[1].startsWith('search_')) {
      try {
        const parsed = JSON.parse(init?.body ?? 'null')
        const args = parsed?.args ?? {}
        rec.body = { bookId: args.bookId ?? null, chunks: Array.isArray(args.chunks) ? args.chunks.length : null }
      } catch {
        /* not JSON */
      }
    }
    window.__bench.ipc.push(rec)
    try {
      return await fetch0(input, init)
    } finally {
      rec.end = performance.now()
    }
  }
}

/** Resolves in the page once the reader shows a first page of the open book. */
export async function waitFirstPage(page, bookId, timeoutMs = 30000) {
  return page.evaluate(
    async ({ bookId, timeoutMs }) => {
      const store = window.__bench.store
      const t0 = performance.now()
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      while (performance.now() - t0 < timeoutMs) {
        const s = store()
        if (s && s.bookId === bookId && s.status === 'error') throw new Error(`open failed: ${s.error}`)
        if (s && s.bookId === bookId && s.status === 'ready' && s.locator && window.__bench.pageShown(s)) {
          await frames()
          return performance.now()
        }
        await new Promise((r) => setTimeout(r, 5))
      }
      const s = store()
      throw new Error(`the reader did not show a page in time: ${JSON.stringify({ hash: location.hash, bookId: s?.bookId, status: s?.status, error: s?.error, locator: !!s?.locator })}`)
    },
    { bookId, timeoutMs },
  )
}

export async function measureOpen(page, book, opens) {
  const out = []
  for (let i = 0; i < opens; i++) {
    await page.evaluate(() => (location.hash = '#/library'))
    await page.waitForFunction(() => location.hash === '#/library')
    await page.waitForTimeout(300)
    const t0 = await page.evaluate((id) => {
      const t = performance.now()
      location.hash = `#/reader/${id}`
      return t
    }, book.id)
    const t1 = await waitFirstPage(page, book.id)
    out.push(t1 - t0)
  }
  return out
}

export async function measureTurns(page, turns) {
  return page.evaluate(
    async ({ turns }) => {
      const store = window.__bench.store()
      const frame = () => new Promise((r) => requestAnimationFrame(r))
      const key = () => JSON.stringify(store.locator)
      const located = []
      const painted = []
      for (let i = 0; i < turns; i++) {
        const before = key()
        // The moment the store takes the new location, seen synchronously.
        let movedAt = NaN
        const stop = store.$subscribe(
          () => {
            if (Number.isNaN(movedAt) && key() !== before) movedAt = performance.now()
          },
          { flush: 'sync' },
        )
        const t0 = performance.now()
        // Not awaited: an engine may hold its turn lock a while after the page
        // has moved (the EPUB paginator waits 100 ms), which is not latency.
        const turning = store.goRight()
        const deadline = t0 + 5000
        while (key() === before && performance.now() < deadline) await new Promise((r) => setTimeout(r, 1))
        stop()
        if (key() !== before) {
          located.push(movedAt - t0)
          while (!window.__bench.pageShown(store) && performance.now() < deadline) await new Promise((r) => setTimeout(r, 1))
          await frame()
          painted.push(performance.now() - t0)
        }
        await turning
        // A reader pauses between turns; let idle work settle.
        await new Promise((r) => setTimeout(r, 50))
      }
      return { located, painted }
    },
    { turns },
  )
}

export async function measureIndexing(page, server, book, timeoutMs = 120000) {
  const t0 = Date.now()
  // The shell hands every book to the index queue shortly after start, and the
  // reader hands over the open book; wait for the EPUB's replacement to land.
  while (Date.now() - t0 < timeoutMs) {
    const state = await server.invoke('search_get_index_state', { args: { bookId: book.id } }).catch(() => null)
    if (state && state.chunks > 0) break
    await new Promise((r) => setTimeout(r, 200))
  }
  const state = await server.invoke('search_get_index_state', { args: { bookId: book.id } })
  if (!state || !(state.chunks > 0)) throw new Error(`the book was not indexed within ${timeoutMs / 1000} s`)
  // The page sees the answer of the upload a moment after the server stored it.
  // The upload is one replacement, or a staged one (begin, parts, commit).
  await page
    .waitForFunction(
      (bookId) =>
        window.__bench.ipc.some(
          (r) => (r.cmd === 'search_replace_book_index' || r.cmd === 'search_stage_commit') && r.body?.bookId === bookId && r.end > 0,
        ),
      book.id,
      { timeout: 10000 },
    )
    .catch(() => {})
  return page.evaluate((bookId) => {
    const { ipc, longTasks } = window.__bench
    const ofBook = (cmds) => ipc.filter((r) => cmds.includes(r.cmd) && r.body?.bookId === bookId)
    const first = ofBook(['search_get_index_state'])[0]
    const end = ofBook(['search_replace_book_index', 'search_stage_commit'])[0]
    const upload = ofBook(['search_replace_book_index', 'search_stage_begin'])[0]
    if (!first || !upload || !end) return null
    const parts = ofBook(['search_replace_book_index', 'search_stage_append']).filter((r) => r.start < end.end)
    const during = longTasks.filter((t) => t.start + t.duration >= first.start && t.start <= end.end)
    return {
      totalMs: end.end - first.start,
      uploadMs: end.end - upload.start,
      commitMs: end.end - end.start,
      // Reading and sending parts (one after the other, or overlapped) until the commit.
      untilCommitMs: end.start - first.start,
      chunks: parts.reduce((n, r) => n + (r.body.chunks ?? 0), 0),
      parts: parts.length,
      longest: during.reduce((m, t) => Math.max(m, t.duration), 0),
      longCount: during.length,
      over200: during.filter((t) => t.duration > 200).length,
      // The first upload call: after the whole reading, or once a first part is full.
      extractMs: upload.start - first.start,
      // The longest tasks: start from the first command (ms) and duration.
      worst: [...during]
        .sort((a, b) => b.duration - a.duration)
        .slice(0, 4)
        .map((t) => [Math.round(t.start - first.start), Math.round(t.duration)]),
    }
  }, book.id)
}

/** Prints rows of [measure, result, target, verdict] as an aligned table. */
export function printTable(rows) {
  const widths = [0, 1, 2, 3].map((i) => Math.max(...rows.map((r) => String(r[i]).length), 4))
  const line = (r) => r.map((c, i) => String(c).padEnd(widths[i])).join('  ')
  console.log(line(['measure', 'result', 'target', '']))
  console.log(widths.map((w) => '-'.repeat(w)).join('  '))
  for (const r of rows) console.log(line(r))
}
