// Figures for the hosted-service sign-in, on a dev server and the service
// stand-in. Run: ZINTH_BIN_DIR=<build/bin> node bench/signin.bench.mjs (after npm run build)
//   - redirect received → e-mail shown: from the browser's request to the
//     loopback receiver to the e-mail in the sidebar (target ≤ 1 s p50)
//   - a start with tokens 30 s from expiry: refresh requests made (want 1)
import fs from 'node:fs'
import { startHostedStandIn } from '../tests/support/hostedStandIn.mjs'
import { launchBrowser, newPage } from '../tests/browser/support/browser.mjs'
import { makeDataDir, startDevserver } from '../tests/browser/support/devserver.mjs'
import { hostedDist, TEST_CLIENT_SECRET } from '../tests/browser/support/hostedDist.mjs'

const RUNS = Number(process.env.SIGNIN_RUNS ?? 9)
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const standIn = await startHostedStandIn({ secret: TEST_CLIENT_SECRET, requireSignature: true })
const dataDir = makeDataDir('zinth-bench-')
const uiDir = hostedDist()
const server = await startDevserver(dataDir, { uiDir })
await server.invoke('app_kv_set', { key: 'tolvan.zinth.serviceBaseUrl', value: standIn.baseUrl })
const browser = await launchBrowser()
const { page } = await newPage(browser.context)
const entry = page.locator('[data-testid="account-entry"]')
// The moment the e-mail appears in the sidebar, taken in the page (the page
// may sit behind the browser window, where animation frames are paused).
const watchEmail = () =>
  page.evaluate((email) => {
    window.__emailShownAt = null
    const seen = () => document.querySelector('[data-testid="account-entry-name"]')?.textContent === email
    const observer = new MutationObserver(() => {
      if (window.__emailShownAt === null && seen()) {
        window.__emailShownAt = Date.now()
        observer.disconnect()
      }
    })
    observer.observe(document.body, { subtree: true, childList: true, characterData: true })
  }, standIn.user.email)
const emailShown = async () => {
  await page.locator('[data-testid="account-entry-name"]', { hasText: standIn.user.email }).waitFor()
  return page.evaluate(() => window.__emailShownAt ?? Date.now())
}

try {
  await page.goto(server.pageUrl)
  await entry.waitFor()

  const samples = []
  for (let i = 0; i < RUNS; i++) {
    await watchEmail()
    await entry.click()
    let redirectAt = null
    const onRequest = (r) => {
      if (redirectAt === null && /^http:\/\/127\.0\.0\.1:\d+\/callback\?/.test(r.url())) redirectAt = Date.now()
    }
    browser.context.on('request', onRequest)
    const popupReady = browser.context.waitForEvent('page')
    await page.locator('[data-testid="sso-start"]').click()
    const popup = await popupReady
    const shownAt = await emailShown()
    browser.context.off('request', onRequest)
    if (redirectAt !== null) samples.push(shownAt - redirectAt)
    await popup.close()
    await entry.click()
    await page.locator('[data-testid="account-logout"]').click()
    await page.locator('[data-testid="account-entry-name"]').waitFor({ state: 'detached' })
  }
  console.log(`redirect received → e-mail shown: p50 ${median(samples).toFixed(0)} ms over ${samples.length} sign-ins ` +
    `(min ${Math.min(...samples).toFixed(0)}, max ${Math.max(...samples).toFixed(0)}; target ≤ 1000 ms)`)

  // A start with account tokens 30 s from expiry.
  const pair = standIn.issueTokens()
  await server.invoke('app_kv_set', {
    key: 'secret.zinth.auth_tokens',
    value: { accessToken: pair.access_token, refreshToken: pair.refresh_token, tokenType: 'Bearer', expiresAt: Date.now() + 30_000 },
  })
  await server.invoke('app_kv_set', { key: 'secret.zinth.session', value: { userId: standIn.user.id, userEmail: standIn.user.email } })
  standIn.resetCounts()
  await page.reload()
  await emailShown()
  while (standIn.counts.plan < 1 || standIn.counts.me < 1) await new Promise((r) => setTimeout(r, 20))
  console.log(`start with tokens 30 s from expiry: ${standIn.counts.refresh} refresh request(s) ` +
    `(profile ${standIn.counts.me}, model list ${standIn.counts.plan}; want exactly 1 refresh)`)
} finally {
  await browser.close()
  await server.stop()
  await standIn.close()
  for (const dir of [dataDir, uiDir]) fs.rmSync(dir, { recursive: true, force: true })
}
