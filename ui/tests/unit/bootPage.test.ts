import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'

// What the window shows before any script has run: the shell's background and
// a loading mark inside the mount point, which the front end replaces.
describe('the page before the front end starts', () => {
  const html = fs.readFileSync(path.resolve(__dirname, '../../index.html'), 'utf8')
  const doc = new DOMParser().parseFromString(html, 'text/html')

  it('paints the shell background and shows a loading state in the mount point', () => {
    const css = [...doc.querySelectorAll('head style')].map((s) => s.textContent ?? '').join('\n')
    expect(css).toMatch(/body\s*\{[^}]*background:\s*#faf9f7/)
    const loading = doc.querySelector('#app [role="status"]')
    expect(loading).not.toBeNull()
    expect(loading!.getAttribute('aria-label')).toBeTruthy()
  })
})
