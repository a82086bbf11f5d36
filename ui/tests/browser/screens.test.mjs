// The notes wall, statistics, flashcards and settings against the real back
// end, with data made through the commands; screenshots of each screen in
// both languages at the usual and the minimum window size.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver, uiRoot } from './support/devserver.mjs'
import { createAnnotation, importEpubs, recordOpenedUrls } from './support/seed.mjs'

const shots = path.resolve(uiRoot, '..', 'test-output', 'ui')
const SIZES = [
  [1280, 800],
  [976, 680],
]
const CJK = /[\u3400-\u9fff]/

const pad = (n) => String(n).padStart(2, '0')
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`

/** Reading minutes of the i-th day of the year: a fixed pattern with gaps. */
const minutesOf = (i) => (i % 5 === 0 ? 0 : ((i * 17) % 97) + 1)

/** Heat levels computed here independently: fixed 10/30/60 minutes below 8 days, else quartiles. */
function expectedLevels(rows) {
  const v = rows.map((r) => r.addActiveMs).filter((x) => x > 0).sort((a, b) => a - b)
  const q = (p) => {
    const pos = (v.length - 1) * p
    const lo = Math.floor(pos)
    return Math.max(1, Math.round(v[lo] + (v[Math.ceil(pos)] - v[lo]) * (pos - lo)))
  }
  const t = v.length < 8 ? [600000, 1800000, 3600000] : [q(0.25), q(0.5), q(0.75)]
  return new Map(rows.map((r) => [r.day, r.addActiveMs <= 0 ? 0 : r.addActiveMs <= t[0] ? 1 : r.addActiveMs <= t[1] ? 2 : r.addActiveMs <= t[2] ? 3 : 4]))
}

describe('screens', () => {
  let server, browser, page, errors, dataDir, books, deltas
  const year = new Date().getFullYear()

  before(async () => {
    dataDir = makeDataDir()
    server = await startDevserver(dataDir)
    books = await importEpubs(server, makeDataDir('zinth-books-'), ['Alpha Book', 'Beta Book', 'Gamma Book'])
    const [alpha, beta, gamma] = books.sort((a, b) => a.title.localeCompare(b.title))
    // Created one after another, so creation times follow this order.
    const seed = [
      [alpha, { note: 'A note without an excerpt' }],
      [beta, { excerpt: 'Fog over the hills', note: 'Weather as memory', chapterKey: 'Text/needle%20file.xhtml#p1' }],
      [beta, { excerpt: 'Bridges', note: 'Fourth idea' }],
      // The newest note comes first in the review queue.
      [alpha, { excerpt: 'The river bends twice', note: 'Rivers **remember** their beds; energy $E = mc^2$.' }],
      [alpha, { excerpt: 'First highlight', slot: 1 }],
      [alpha, { excerpt: 'Second highlight', slot: 2 }],
      [beta, { excerpt: 'Third highlight', slot: 3 }],
      [gamma, { excerpt: 'Fourth highlight', slot: 4 }],
      [gamma, { excerpt: 'Fifth highlight', slot: 5 }],
    ]
    for (const [book, a] of seed) await createAnnotation(server, book.id, a)

    // Every day of this year up to today, with gaps.
    deltas = []
    const today = dayKey(new Date())
    for (let i = 0, d = new Date(year, 0, 1, 12); dayKey(d) <= today; i++, d = new Date(year, 0, 2 + i, 12)) {
      deltas.push({ day: dayKey(d), addActiveMs: minutesOf(i) * 60000, addSessions: minutesOf(i) ? 1 + (i % 3) : 0, bookIds: [alpha.id] })
    }
    await server.invoke('stats_apply_daily_deltas', { args: { deltas } })

    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    // Errors the UI framework catches and logs count as failures too.
    page.on('console', (m) => {
      if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text())
    })
    await page.addInitScript(recordOpenedUrls)
    fs.mkdirSync(shots, { recursive: true })
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fs.rmSync(dataDir, { recursive: true, force: true })
  })

  // A fresh load each time: a change of the hash alone can race the router's start.
  const go = async (route, ready) => {
    await page.goto('about:blank')
    await page.goto(`${server.pageUrl}${route}`)
    await page.locator(ready).first().waitFor()
  }
  /** Polls a back-end read until the check holds (writes finish after the UI updates). */
  async function eventually(read, check) {
    const until = Date.now() + 5000
    for (;;) {
      const value = await read()
      if (check(value) || Date.now() > until) return value
      await new Promise((r) => setTimeout(r, 50))
    }
  }
  const readSettings = () => server.invoke('app_kv_get', { key: 'tolvan.settings.app' })
  const setLanguage = (value) => server.invoke('app_kv_set', { key: 'tolvan.locale', value })

  /** The screen at both sizes in both languages; back to Chinese afterwards. */
  async function shoot(name, route, ready) {
    for (const lang of ['zh-CN', 'en-US']) {
      await setLanguage(lang)
      await go(route, ready)
      await page.waitForFunction((l) => document.documentElement.lang === l, lang)
      for (const [w, h] of SIZES) {
        await page.setViewportSize({ width: w, height: h })
        await page.waitForTimeout(50)
        await page.screenshot({ path: path.join(shots, `${name}-${lang}-${w}x${h}.png`) })
      }
      if (lang === 'en-US') {
        const text = await page.evaluate(() => document.body.innerText)
        assert.doesNotMatch(text, CJK, `${name}: Chinese left in English: ${text.match(/.{0,20}[\u3400-\u9fff].{0,20}/)?.[0]}`)
      }
    }
    await setLanguage('zh-CN')
    await page.setViewportSize({ width: 1280, height: 800 })
  }

  it('flashcards: a session remembers, forgets and skips, and the schedule moves', async () => {
    await shoot('flashcards', 'flashcards', '[data-testid="roam-due-count"]')
    await go('flashcards', '[data-testid="roam-entry"]')
    await page.waitForFunction(() => document.querySelector('[data-testid="roam-due-count"]')?.dataset.dueCount === '4')
    await page.locator('[data-testid="roam-entry"]').click()
    const counter = page.locator('[data-testid="roam-counter"]')
    await page.waitForFunction(() => document.querySelector('[data-testid="roam-counter"]')?.textContent === '1/4')

    // A double press answers once.
    await page.locator('[data-action="remember"]').dblclick()
    const idea = page.locator('[data-testid="roam-idea"] .assistant-markdown')
    await idea.waitFor()
    assert.equal(await idea.locator('strong').textContent(), 'remember')
    assert.equal(await idea.locator('.katex').count(), 1)
    assert.equal(await page.locator('[data-action="remember"]').isDisabled(), true)
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h })
      await page.screenshot({ path: path.join(shots, `flashcards-review-zh-CN-${w}x${h}.png`) })
    }
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.locator('[data-testid="roam-next"]').click()
    assert.equal(await counter.textContent(), '2/4')
    await page.locator('[data-action="forget"]').click()
    await idea.waitFor()
    await page.locator('[data-testid="roam-next"]').click()
    await page.locator('[data-action="skip"]').click()
    await page.waitForFunction(() => document.querySelector('[data-testid="roam-counter"]')?.textContent === '4/4')
    assert.equal(await page.locator('[data-testid="roam-idea"]').count(), 0)
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="roam-layer"]').waitFor({ state: 'detached' })

    const queue = await server.invoke('roam_list_queue', { args: { limit: 20 } })
    assert.equal(queue.length, 1)
    await page.waitForFunction(() => document.querySelector('[data-testid="roam-due-count"]')?.dataset.dueCount === '1')
    const events = await eventually(
      () => server.invoke('app_kv_get', { key: 'tolvan.analytics.events' }),
      (list) => list?.some((e) => e.name === 'roam_session_end'),
    )
    const end = events.filter((e) => e.name === 'roam_session_end').at(-1)
    assert.deepEqual(
      [end.payload.reviewed_count, end.payload.remembered_count, end.payload.forgot_count, end.payload.skipped_count],
      [3, 1, 1, 1],
    )
    assert.equal(events.filter((e) => e.name === 'roam_card_action').length, 3)

    // A failed answer says so and leaves the card answerable.
    await page.route('**/ipc/roam_apply_action', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"database is locked"}' }),
    )
    await page.locator('[data-testid="roam-entry"]').click()
    await page.locator('[data-action="remember"]').click()
    await page.locator('.n-message', { hasText: '服务器异常' }).waitFor()
    await page.waitForFunction(() => !document.querySelector('[data-action="remember"]')?.disabled)
    assert.equal(await page.locator('[data-testid="roam-idea"]').count(), 0)
    await page.unroute('**/ipc/roam_apply_action')
    await page.locator('[data-action="remember"]').click()
    await page.locator('[data-testid="roam-idea"]').waitFor()
    assert.equal((await server.invoke('roam_list_queue', { args: { limit: 20 } })).length, 0)
    await page.keyboard.press('Escape')
  })

  it('notes: filters, sorts and deletes in two steps', async () => {
    await shoot('notes', 'notes', '.note-card')
    await go('notes', '.note-card')
    const count = page.locator('[data-testid="notes-count"]')
    const cardIds = () => page.locator('.note-card').evaluateAll((els) => els.map((e) => e.querySelector('.note-card__main').textContent))
    await page.waitForFunction(() => document.querySelectorAll('.note-card').length === 4)
    assert.match(await count.textContent(), /4/)

    // The keyword finds a card by its chapter key alone.
    await page.locator('[data-testid="notes-keyword"] input').fill('needle')
    await page.waitForFunction(() => document.querySelectorAll('.note-card').length === 1)
    assert.deepEqual(await cardIds(), ['Fog over the hills'])
    await page.locator('[data-testid="notes-keyword"] input').fill('')

    await page.locator('[data-tab="highlights"]').click()
    await page.waitForFunction(() => document.querySelectorAll('.note-card').length === 5)
    assert.deepEqual(await cardIds(), ['Second highlight', 'First highlight', 'Third highlight', 'Fifth highlight', 'Fourth highlight'])
    await page.locator('[data-testid="notes-sort"]').click()
    await page.locator('.n-dropdown-option').nth(2).click()
    await page.waitForFunction(() => document.querySelector('.note-card .note-card__main')?.textContent === 'First highlight')

    // One card: asked twice, then gone here and in the back end.
    const first = page.locator('.note-card').first()
    const firstId = await first.getAttribute('data-annotation-id')
    await first.hover()
    await first.locator('[data-testid="note-delete"]').click()
    const go2 = page.locator('[data-testid="notes-confirm-go"]')
    await go2.click()
    await page.locator('[data-testid="notes-confirm-text"]').waitFor()
    assert.equal(await page.locator(`.note-card[data-annotation-id="${firstId}"]`).count(), 1)
    await go2.click()
    await page.locator(`.note-card[data-annotation-id="${firstId}"]`).waitFor({ state: 'detached' })
    const alphaList = await server.invoke('reader_list_annotations', { args: { bookId: books[0].id, includeDeleted: true } })
    assert.ok(alphaList.find((a) => a.id === firstId).deletedAt > 0)

    // Delete all with a keyword filled removes every highlight of the tab.
    await page.locator('[data-testid="notes-keyword"] input').fill('Fifth')
    await page.waitForFunction(() => document.querySelectorAll('.note-card').length === 1)
    await page.locator('[data-testid="notes-select"]').click()
    await page.locator('[data-testid="notes-delete-all"]').click()
    assert.match(await page.locator('[data-testid="notes-confirm-text"]').textContent(), /4/)
    await go2.click()
    await go2.click()
    await page.locator('[data-testid="notes-empty"]').waitFor()
    for (const book of books) {
      const list = await server.invoke('reader_list_annotations', { args: { bookId: book.id } })
      assert.equal(list.filter((a) => a.type === 'highlight').length, 0)
    }
    assert.equal(
      (await Promise.all(books.map((b) => server.invoke('reader_list_annotations', { args: { bookId: b.id } })))).flat().length,
      4,
    )
  })

  it('logged no errors on the way', () => {
    assert.deepEqual(errors, [])
  })

  it('statistics: the heat map shows every day at its level, with tooltip and goals', async () => {
    await go('stats', '[data-testid="heatmap"] rect')
    const cells = await page.locator('[data-testid="heatmap"] rect[data-day]').evaluateAll((els) =>
      els.map((e) => [e.getAttribute('data-day'), Number(e.getAttribute('data-level'))]),
    )
    const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0
    assert.equal(cells.length, leap ? 366 : 365)
    const want = expectedLevels(deltas)
    for (const [day, level] of cells) assert.equal(level, want.get(day) ?? 0, `level of ${day}`)
    const readDays = deltas.filter((d) => d.addActiveMs > 0).length
    assert.match(await page.locator('[data-testid="heatmap-read-days"]').textContent(), new RegExp(String(readDays)))

    const today = deltas.at(-1)
    await page.locator(`rect[data-day="${today.day}"]`).hover()
    const tip = page.locator('[data-testid="heatmap-tip"]')
    await tip.waitFor()
    assert.match(await tip.textContent(), new RegExp(`${today.day}.*${Math.round(today.addActiveMs / 60000)}`))

    await page.locator('[data-testid="goals-set"]').click()
    await page.locator('[data-testid="goal-daily"] input').fill('45')
    await page.locator('[data-testid="goals-save"]').click()
    await page.waitForFunction(() => /\/45$/.test(document.querySelector('[data-testid="goal-daily-value"]')?.textContent ?? ''))
    const record = await eventually(readSettings, (r) => r?.readingGoals?.dailyMinutes === 45)
    assert.equal(record.readingGoals.dailyMinutes, 45)
    await shoot('stats', 'stats', '[data-testid="heatmap"] rect')
  })

  it('settings: endpoints go to the secret store, language switches and survives a reload', async () => {
    await go('library', '[data-testid="settings-button"]')
    await page.locator('[data-testid="settings-button"]').click()
    await page.locator('[data-testid="settings-general"]').waitFor()
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h })
      await page.screenshot({ path: path.join(shots, `settings-zh-CN-${w}x${h}.png`) })
    }
    await page.setViewportSize({ width: 1280, height: 800 })

    // No update source in this build: said plainly.
    await page.locator('[data-testid="update-check"]').click()
    await page.locator('.n-message', { hasText: '当前版本不支持' }).waitFor()

    await page.locator('[data-settings-page="vector"]').click()
    await page.locator('[data-testid="endpoint-base-url"] input').fill('https://embed.example.invalid/v1')
    await page.locator('[data-testid="endpoint-api-key"] input').fill('sk-test-123')
    await page.locator('[data-testid="endpoint-model"] input').fill('bge-m3')
    // A dimension that is not a whole number is refused with a message, not dropped on save.
    const dimension = page.locator('[data-testid="endpoint-dimension"] input')
    assert.equal(await dimension.getAttribute('aria-label'), '向量维度')
    await dimension.fill('1024abc')
    await page.locator('[data-testid="endpoint-dimension-error"]').waitFor()
    assert.equal(await page.locator('[data-testid="endpoint-save"]').isDisabled(), true)
    await dimension.fill('1024')
    await page.locator('[data-testid="endpoint-dimension-error"]').waitFor({ state: 'detached' })
    await page.locator('[data-testid="endpoint-save"]').click()
    await page.locator('.n-message', { hasText: '已保存' }).waitFor()
    await page.waitForFunction(() => document.querySelector('[data-testid="endpoint-save"]')?.disabled === true)
    const record = await eventually(readSettings, (r) => !!r?.vectorEndpoint)
    assert.deepEqual(record.vectorEndpoint, { baseUrl: 'https://embed.example.invalid/v1', model: 'bge-m3', dimension: 1024 })
    assert.equal(JSON.stringify(record).includes('sk-test-123'), false)
    assert.equal(await server.invoke('app_kv_get', { key: 'secret.settings.vectorEndpoint.apiKey' }), 'sk-test-123')

    await page.locator('[data-settings-page="providers"]').click()
    await page.locator('[data-testid="endpoint-base-url"] input').fill('javascript:alert(1)')
    assert.equal(await page.locator('[data-testid="endpoint-save"]').isDisabled(), true)
    assert.match(await page.locator('[data-testid="endpoint-base-url-error"]').textContent(), /http:\/\/ 或 https:\/\//)
    await page.locator('[data-testid="endpoint-base-url"] input').fill('api.example.com/v1')
    assert.match(await page.locator('[data-testid="endpoint-base-url-error"]').textContent(), /地址不完整/)

    await page.locator('[data-settings-page="general"]').click()
    await page.locator('[data-testid="language-select"]').click()
    await page.locator('.n-base-select-option', { hasText: 'English' }).click()
    await page.locator('[data-settings-page="general"]', { hasText: 'General' }).waitFor()
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h })
      await page.screenshot({ path: path.join(shots, `settings-en-US-${w}x${h}.png`) })
    }
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.reload()
    await page.locator('.nav-item--active', { hasText: 'Library' }).waitFor()
    assert.equal(await page.locator('html').getAttribute('lang'), 'en-US')
    await setLanguage('zh-CN')
    assert.deepEqual(errors, [])
  })
})
