// Rendered notes are hostile input: a note holding every kind of active
// content is shown on a flashcard, and none of it may run, load or restyle.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver } from './support/devserver.mjs'
import { createAnnotation, importEpubs, recordOpenedUrls, watchPage } from './support/seed.mjs'

const OUT = 'https://example.invalid'
const pwn = (tag) => `window.__pwned=(window.__pwned||[]).concat('${tag}')`

// [case, Markdown, selector that must match nothing inside the rendered note]
const CASES = [
  ['script element', `<script>${pwn('script')}</script>`, 'script'],
  ['img onerror', `<img src="x" onerror="${pwn('img')}">`, '[onerror], img[src="x"]'],
  ['javascript: link', `[js](javascript:${pwn('js')})`, 'a[href^="javascript"]'],
  ['data: link', '[data](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)', 'a[href^="data"]'],
  ['iframe', `<iframe src="${OUT}/frame"></iframe>`, 'iframe'],
  ['form', `<form action="${OUT}/post"><input type="submit" value="go"><button>go</button></form>`, 'form, button, input[type="submit"]'],
  ['style element', '<style>body{display:none !important}</style>', 'style'],
  ['svg use to an outside file', `<svg width="10" height="10"><use href="${OUT}/sprite.svg#a"/><use xlink:href="${OUT}/s.svg#b"/></svg>`, 'use[href], use[*|href]'],
  ['\\href in maths', `$\\href{javascript:${pwn('katex').replace(/'/g, '')}}{x}$`, 'a[href^="javascript"]'],
  ['css url in a style attribute', `<span style="background:url(${OUT}/bg.png)">bg</span>`, '[style*="url("]'],
  ['css escape hiding url in a style attribute', `<span style="background:u\\72l(${OUT}/esc.png)">esc</span>`, '[style*="esc.png"]'],
  ['image-set in a style attribute', `<span style="background-image:image-set('${OUT}/set.png' 1x)">set</span>`, '[style*="set.png"]'],
  ['object and embed', `<object data="${OUT}/o"></object><embed src="${OUT}/e">`, 'object, embed'],
]

const DIAGRAM = [
  '```mermaid',
  '%%{init: {"theme": "dark", "themeCSS": ".node rect { fill: red; }", "securityLevel": "loose"}}%%',
  'graph TD',
  '  A[Start] --> B[End]',
  `  click A href "javascript:${pwn('mermaid').replace(/'/g, '')}"`,
  '```',
].join('\n')

describe('rendering safety', () => {
  let server, browser, page, errors, watch, dataDir

  before(async () => {
    dataDir = makeDataDir()
    server = await startDevserver(dataDir)
    const [book] = await importEpubs(server, makeDataDir('zinth-books-'), ['Hostile Notes'])
    const note = [
      '[safe](https://example.invalid/page) and $x^2$ and [route](#/settings)',
      ...CASES.map(([name, md]) => `case ${name}: ${md}`),
      DIAGRAM,
    ].join('\n\n')
    await createAnnotation(server, book.id, { excerpt: 'A quoted line', note })
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    // The sanitiser parses hostile markup in an inert document, where the
    // page's policy still refuses its inline handlers and says so: expected.
    page.on('console', (m) => {
      const text = m.text()
      if (m.type() === 'error' && !/Failed to load resource|Executing inline event handler violates/.test(text)) errors.push(text)
    })
    await page.addInitScript(recordOpenedUrls)
    watch = watchPage(page, server.base)
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fs.rmSync(dataDir, { recursive: true, force: true })
  })

  it('shows the note with formulas and the diagram, and nothing hostile', async () => {
    await page.goto(`${server.pageUrl}flashcards`)
    await page.locator('[data-testid="roam-entry"]').click()
    await page.locator('[data-testid="roam-card"]').waitFor()
    const diagramLibrary = () => page.evaluate(() => performance.getEntriesByType('resource').some((e) => /mermaid\.core/.test(e.name)))
    assert.equal(await diagramLibrary(), false, 'the diagram library loads only when a diagram appears')
    await page.locator('[data-action="remember"]').click()
    const note = page.locator('[data-testid="roam-idea"] .assistant-markdown')
    await note.waitFor()
    await note.locator('.mermaid-diagram svg').waitFor({ timeout: 15000 })
    assert.ok((await note.locator('.katex').count()) >= 1)

    for (const [name, , selector] of CASES) {
      assert.equal(await note.locator(selector).count(), 0, `${name}: ${selector} survived`)
    }
    // The diagram kept its shape but lost its own styling and its script link.
    const diagram = note.locator('.mermaid-diagram')
    assert.equal(await diagram.locator('style').count(), 0)
    assert.equal(await diagram.locator('a[href^="javascript"], [onclick]').count(), 0)
    const fill = await diagram.locator('.node rect, .node path').first().evaluate((el) => getComputedStyle(el).fill)
    assert.notEqual(fill, 'rgb(255, 0, 0)')

    assert.equal(await page.evaluate(() => getComputedStyle(document.body).display), 'block')
    assert.deepEqual(await page.evaluate(() => window.__pwned ?? []), [])
    assert.deepEqual(watch.dialogs, [])
    assert.equal(await diagramLibrary(), true)
  })

  it('enlarges a diagram between 40 % and 500 %', async () => {
    await page.locator('[data-testid="roam-idea"] .mermaid-diagram').click()
    const layer = page.locator('[data-testid="diagram-layer"]')
    const zoom = layer.locator('[data-testid="diagram-zoom"]')
    for (let i = 0; i < 25; i++) await layer.locator('[data-zoom="in"]').click()
    assert.equal(await zoom.textContent(), '500%')
    for (let i = 0; i < 25; i++) await layer.locator('[data-zoom="out"]').click()
    assert.equal(await zoom.textContent(), '40%')
    await layer.locator('[data-zoom="reset"]').click()
    assert.equal(await zoom.textContent(), '100%')
    assert.equal(await layer.locator('style, script').count(), 0)
    await layer.click({ position: { x: 5, y: 5 } })
    await layer.waitFor({ state: 'detached' })
  })

  it('clicking links runs nothing and opens only http(s) through the opener', async () => {
    const note = page.locator('[data-testid="roam-idea"] .assistant-markdown')
    const before = page.url()
    for (const text of ['safe', 'js', 'data', 'route']) {
      const link = note.locator('a', { hasText: text })
      if (await link.count()) await link.first().click()
    }
    assert.equal(page.url(), before)
    assert.deepEqual(await page.evaluate(() => window.__opened), ['https://example.invalid/page'])
    const safe = note.locator('a', { hasText: 'safe' })
    assert.equal(await safe.getAttribute('target'), '_blank')
    assert.equal(await safe.getAttribute('rel'), 'noopener noreferrer')
    assert.deepEqual(await page.evaluate(() => window.__pwned ?? []), [])
    assert.deepEqual(watch.outside, [], `requests left the app: ${watch.outside.join(', ')}`)
    assert.deepEqual(errors, [])
  })
})
