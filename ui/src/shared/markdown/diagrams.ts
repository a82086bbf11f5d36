// Diagrams: the diagram library is loaded when the first diagram appears and
// set up once for the page, at its strict security level. A source's own
// configuration (front matter, init directives, theme CSS) is removed first.
import type { Mermaid } from 'mermaid'
import { sanitizeHtml } from './sanitize'

export const DIAGRAM_LANGUAGE_CLASS = 'language-mermaid'
export const DIAGRAM_CLASS = 'mermaid-diagram'
export const MAX_DIAGRAM_SOURCE = 12_000

let loading: Promise<Mermaid> | null = null
let counter = 0

export function diagramRendererLoaded(): boolean {
  return loading !== null
}

export function loadDiagramRenderer(): Promise<Mermaid> {
  if (!loading) {
    loading = import('mermaid').then(({ default: mermaid }) => {
      mermaid.initialize({
        startOnLoad: false,
        securityLevel: 'strict',
        theme: 'neutral',
        htmlLabels: false,
        flowchart: { htmlLabels: false },
        suppressErrorRendering: true,
      })
      return mermaid
    })
    loading.catch(() => (loading = null))
  }
  return loading
}

/** The source without front matter, "%%{…}%%" directives and theme settings. */
export function stripDiagramConfig(source: string): string {
  let text = source.replace(/^\uFEFF/, '')
  // Front matter may carry a "config:" block with theme CSS.
  text = text.replace(/^\s*---[ \t]*\r?\n[\s\S]*?\r?\n[ \t]*---[ \t]*(?:\r?\n|$)/, '')
  // Directives ("%%{init: …}%%", "%%{config: …}%%", …), also spread over lines.
  let previous: string
  do {
    previous = text
    text = text.replace(/%%\{[\s\S]*?\}%%/g, '')
  } while (text !== previous)
  // An unterminated directive opener would still be read as one.
  text = text.replace(/%%\{/g, '%%')
  return text.trim()
}

/** The sanitised SVG of one diagram, or null when it cannot be drawn. */
export async function renderDiagram(source: string): Promise<string | null> {
  const text = stripDiagramConfig(source.trim())
  if (!text || source.trim().length > MAX_DIAGRAM_SOURCE) return null
  const mermaid = await loadDiagramRenderer()
  const id = `zinth-diagram-${Date.now().toString(36)}-${++counter}`
  try {
    const { svg } = await mermaid.render(id, text)
    const clean = sanitizeHtml(svg)
    return clean.includes('<svg') ? clean : null
  } catch {
    return null
  } finally {
    // A failed render may leave its scratch element behind.
    document.getElementById(id)?.remove()
    document.getElementById(`d${id}`)?.remove()
  }
}

/** Replaces every diagram code block under `root` by its drawing; answers how many were drawn. */
export async function renderDiagramsIn(root: HTMLElement, isCurrent: () => boolean): Promise<number> {
  const blocks = [...root.querySelectorAll<HTMLElement>(`pre > code.${DIAGRAM_LANGUAGE_CLASS}`)]
  let drawn = 0
  for (const code of blocks) {
    const pre = code.parentElement
    const source = (code.textContent ?? '').trim()
    if (!pre || !source || source.length > MAX_DIAGRAM_SOURCE) continue
    const svg = await renderDiagram(source)
    if (!svg || !isCurrent() || !pre.isConnected) continue
    const wrapper = document.createElement('div')
    wrapper.className = DIAGRAM_CLASS
    wrapper.innerHTML = svg
    pre.replaceWith(wrapper)
    drawn++
  }
  return drawn
}
