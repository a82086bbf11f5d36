// Signing in to the hosted service from the sidebar, against the real back
// end's loopback receiver and the service stand-in, in one page session: a
// redirect with the wrong state is refused; the browser's redirect signs in
// and the sidebar, Settings › Account and the embedding endpoint follow; a
// token the service refuses shows the expired-session toast once and offers
// the sign-in again; the typed code signs in when the receiver cannot start;
// sign-out works with the service gone. No token or code reaches the console.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { after, before, describe, it } from 'node:test'
import { answers, startHostedStandIn } from '../support/hostedStandIn.mjs'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver } from './support/devserver.mjs'
import { hostedDist, TEST_CLIENT_SECRET } from './support/hostedDist.mjs'

const AUTHORIZE = '/api/app/auth/authorize'
const TEXT = {
  loginSuccess: '登录成功',
  sessionExpired: '登录已过期，请重新登录。',
  logoutSuccess: '已退出登录',
  missingCode: '请填写验证码',
}

describe('hosted-service sign-in', () => {
  let server, standIn, browser, page, errors, dataDir, uiDir
  const consoleText = []

  const entry = () => page.locator('[data-testid="account-entry"]')
  const entryName = () => page.locator('[data-testid="account-entry-name"]')
  const toast = (text) => page.locator('.n-message', { hasText: text })
  const storedSetting = async () => server.invoke('app_kv_get', { key: 'tolvan.settings.app' })

  /** Presses the dialog's sign-in button; answers the browser window it opens. */
  async function pressSignIn() {
    const popup = browser.context.waitForEvent('page')
    await page.locator('[data-testid="sso-start"]').click()
    return popup
  }

  /** The authorisation request the n-th sign-in sent (1-based), once it reached the service. */
  async function authorizeRequest(n) {
    while (standIn.requests(AUTHORIZE).length < n) await new Promise((r) => setTimeout(r, 20))
    return new URLSearchParams(standIn.requests(AUTHORIZE)[n - 1].query)
  }

  before(async () => {
    standIn = await startHostedStandIn({ secret: TEST_CLIENT_SECRET, requireSignature: true })
    standIn.setModelStrategy({ chat: { 'stand-in-chat': {}, 'stand-in-large': {} } })
    dataDir = makeDataDir()
    uiDir = hostedDist()
    server = await startDevserver(dataDir, { uiDir })
    await server.invoke('app_kv_set', { key: 'tolvan.zinth.serviceBaseUrl', value: standIn.baseUrl })
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    page.on('console', (m) => consoleText.push(m.text()))
    await page.goto(server.pageUrl)
    await entry().waitFor()
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    await standIn?.close()
    for (const dir of [dataDir, uiDir]) if (dir) fs.rmSync(dir, { recursive: true, force: true })
  })

  it('refuses a wrong state, signs in through the receiver, reacts to a refused token, takes a typed code and signs out offline', async () => {
    // A redirect with another state reaches the receiver: refused with its text, nothing exchanged.
    await entry().click()
    standIn.script(AUTHORIZE, [answers.status(200, 'held')])
    const held = await pressSignIn()
    const query = await authorizeRequest(1)
    assert.deepEqual([...query.keys()], ['client_id', 'device_id', 'redirect_uri', 'code_challenge', 'code_challenge_method', 'state'])
    assert.match(query.get('redirect_uri'), /^http:\/\/127\.0\.0\.1:\d+\/callback$/)
    assert.equal(query.get('code_challenge').length, 43)
    await held.close()
    // While it waits, the dialog shows the address the browser was sent to.
    const shown = await page.locator('[data-testid="sso-address"] input').inputValue()
    assert.equal(new URL(shown).searchParams.get('state'), query.get('state'))
    await page.locator('[data-testid="sso-copy-address"]').waitFor()
    const answer = await fetch(`${query.get('redirect_uri')}?code=${standIn.issueCode()}&state=not-the-state`)
    assert.equal(answer.status, 200)
    assert.match(await answer.text(), /Login failed/)
    assert.equal(standIn.counts.token, 0)
    assert.equal(await page.locator('[data-testid="sso-waiting"]').count(), 1)

    // The receiver goes on waiting: the real redirect of the same sign-in arrives.
    const real = await fetch(`${query.get('redirect_uri')}?code=${standIn.issueCode(query.get('code_challenge'))}&state=${query.get('state')}`)
    assert.match(await real.text(), /Login complete/)
    await toast(TEXT.loginSuccess).waitFor()
    assert.equal(await entryName().textContent(), standIn.user.email)
    assert.equal(standIn.requests('/api/app/auth/token')[0].signature.valid, true)
    const deadline = Date.now() + 10_000
    const settled = (s) => s?.vectorEndpoint?.requireClientSignature && s?.assistantEngine
    while (Date.now() < deadline && !settled(await storedSetting())) await new Promise((r) => setTimeout(r, 50))
    const stored = await storedSetting()
    assert.deepEqual(stored.vectorEndpoint, { baseUrl: `${standIn.baseUrl}/api/v1/ai`, model: 'baai/bge-m3', requireClientSignature: true })
    assert.deepEqual([stored.assistantEngine, stored.assistantModel], ['zinth', 'stand-in-chat'])

    await entry().click()
    await page.locator('[data-testid="account-popover"] .account-popover__item').first().click()
    await page.locator('[data-settings-page="account"]').click()
    await page.locator('[data-testid="account-email"]', { hasText: standIn.user.email }).waitFor()
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="settings-account"]').waitFor({ state: 'detached' })

    // The service refuses the session: one toast, and the sign-in dialog again.
    standIn.revokeTokens()
    await entry().click()
    await page.locator('[data-testid="sign-in-dialog"]').waitFor()
    await toast(TEXT.sessionExpired).first().waitFor()
    assert.equal(await toast(TEXT.sessionExpired).count(), 1)
    assert.equal(await entryName().count(), 0)

    // The receiver cannot start: the service's page shows a code, typed with spaces around it.
    await page.route('**/ipc/sso_loopback_start', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'zinth_sso_listen_failed: test' }) }),
    )
    const codePage = await pressSignIn()
    const typed = await codePage.locator('#sso-code').textContent()
    await codePage.close()
    assert.ok(typed)
    const field = page.locator('[data-testid="sso-code"] input')
    await field.fill('   ')
    await field.press('Enter')
    await toast(TEXT.missingCode).waitFor()
    await field.fill(`  ${typed}  `)
    await field.press('Enter')
    await entryName().filter({ hasText: standIn.user.email }).waitFor()
    await page.unroute('**/ipc/sso_loopback_start')
    const redirect = (await authorizeRequest(2)).get('redirect_uri')
    assert.equal(redirect, `${standIn.baseUrl}/app/sso-callback`)

    // The service is gone: signing out still ends the session here.
    await standIn.close()
    standIn = null
    await entry().click()
    await page.locator('[data-testid="account-logout"]').click()
    await toast(TEXT.logoutSuccess).waitFor()
    await page.locator('[data-testid="account-entry"]', { hasText: '登录' }).waitFor()
    for (const key of ['secret.zinth.auth_tokens', 'secret.zinth.session', 'secret.zinth.ai_token']) {
      assert.equal(await server.invoke('app_kv_get', { key }), null, key)
    }

    const logged = consoleText.join('\n')
    assert.doesNotMatch(logged, /acc-\d|ref-\d|ai-\d|code-\d/)
    assert.deepEqual(errors, [])
  })
})
