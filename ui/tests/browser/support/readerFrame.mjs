// The reader's own frame (not a hidden indexer's) showing a section that
// contains `text`; waits up to about five seconds for it.
export async function readerFrameWith(page, text) {
  for (let i = 0; i < 100; i++) {
    for (const f of page.frames()) {
      if (f === page.mainFrame()) continue
      const has = await f.evaluate((t) => (document.body ?? document.documentElement)?.textContent?.includes(t) ?? false, text).catch(() => false)
      if (!has) continue
      const el = await f.frameElement().catch(() => null)
      const inReader = await el
        ?.evaluate((node) => {
          for (let n = node; n; n = n.parentNode ?? n.host) if (n.dataset?.testid === 'reader-canvas') return true
          return false
        })
        .catch(() => false)
      if (inReader) return f
    }
    await page.waitForTimeout(50)
  }
  throw new Error(`no frame shows "${text}"`)
}
