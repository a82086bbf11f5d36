// The thought assistant in the page against a user's own endpoint that
// plays quirks of real OpenAI-compatible servers (tests/support/endpointModes.mjs):
// the answers of a proxy that ignores "stream", of a stream left open after
// its finish, of an R1-style template and of a nesting deeper than the
// Markdown parser goes are shown; tool calls written as text end with the
// catalogue's error; a server that echoes the key shows its error with the
// key cut out, and afterwards neither the data folder nor the console holds
// the configured key in the clear.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { STAND_IN_KEY, startEndpointModes } from '../support/endpointModes.mjs'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver } from './support/devserver.mjs'

/** Every file under `dir`. */
function filesUnder(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? filesUnder(path.join(dir, e.name)) : [path.join(dir, e.name)]))
}

describe('assistant on quirky endpoints', () => {
  let server, modes, browser, page, errors, dataDir
  const printed = []

  const turns = () => page.locator('[data-testid="assistant-turn"]')

  async function ask(mode, question) {
    modes.setCurrent(mode)
    const n = await turns().count()
    await page.locator('[data-testid="thought-assistant-input"]').fill(question)
    await page.keyboard.press('Enter')
    await page
      .waitForFunction((i) => ['done', 'error'].includes(document.querySelectorAll('[data-testid="assistant-turn"]')[i]?.dataset.turnStatus), n, { timeout: 60000 })
      .catch(async (err) => {
        throw new Error(`${err.message}\nmode ${mode}: ${await page.locator('[data-testid="thought-assistant"]').innerText()}`)
      })
    const turn = turns().nth(n)
    return { status: await turn.getAttribute('data-turn-status'), text: await turn.innerText(), turn }
  }

  before(async () => {
    modes = await startEndpointModes()
    dataDir = makeDataDir()
    server = await startDevserver(dataDir)
    await server.invoke('app_kv_set', { key: 'tolvan.locale', value: 'en-US' })
    await server.invoke('app_kv_set', { key: 'tolvan.settings.app', value: { aiEndpoint: { baseUrl: modes.base('current'), model: 'quirk-model' } } })
    await server.invoke('app_kv_set', { key: 'secret.settings.aiEndpoint.apiKey', value: STAND_IN_KEY })
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    page.on('console', (m) => printed.push(m.text()))
    await page.goto(server.pageUrl.replace('#/', '#/chat'))
    await page.locator('[data-testid="thought-assistant"]').waitFor({ timeout: 60000 })
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    await modes?.close()
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true })
  })

  it('shows the answers of servers that stream in their own way', async () => {
    for (const mode of ['whole-json-answer', 'open-after-finish', 'orphan-think-close', 'object-arguments']) {
      const got = await ask(mode, `Question for ${mode}`)
      assert.equal(got.status, 'done', `${mode}: ${got.text}`)
      const answer = await got.turn.locator('[data-testid="assistant-answer"]').innerText()
      assert.equal(answer.trim(), `Answer from ${mode}.`, mode)
    }
    const deep = await ask('deeply-nested-answer', 'A deep one')
    assert.equal(deep.status, 'done')
    assert.match(await deep.turn.locator('[data-testid="assistant-answer"]').innerText(), /^>{6000} Answer from deeply-nested-answer\.$/)
    assert.deepEqual(errors, [])
  })

  it('ends tool calls written as text with the catalogue text', async () => {
    const got = await ask('hermes-tool-call-text', 'Use a tool')
    assert.equal(got.status, 'error')
    assert.match(got.text, /returns tool calls as plain text/)
  })

  it('never keeps the configured key in the clear', async () => {
    for (const mode of ['echoes-key', 'echoes-key-mid-stream']) {
      const got = await ask(mode, `Key check ${mode}`)
      assert.equal(got.status, 'error')
      assert.match(got.text, /\[redacted\]/, mode)
      assert.ok(!got.text.includes(STAND_IN_KEY), mode)
    }
    // The usage events of the failed runs are written while the page is idle.
    const stored = async () => JSON.stringify(await server.invoke('app_kv_get', { key: 'tolvan.analytics.events' }))
    for (let s = await stored(); (s.match(/thought_ai_error/g) ?? []).length < 3; s = await stored()) {
      await new Promise((r) => setTimeout(r, 200))
    }
    const key = Buffer.from(STAND_IN_KEY)
    const holding = filesUnder(dataDir).filter((f) => fs.readFileSync(f).includes(key))
    assert.deepEqual(holding, [])
    assert.ok(!printed.join('\n').includes(STAND_IN_KEY), 'the key never reaches the console')
  })
})
