// Markdown to safe HTML: thinking blocks, GitHub-flavoured Markdown with
// maths, then the sanitiser. Diagrams are drawn afterwards in the page.
import { Marked } from 'marked'
import { mathExtension } from './markdownMath'
import { sanitizeHtml, sanitizeToFragment } from './sanitize'
import { replaceThinkBlocks } from './thinkBlocks'

let renderer: Marked | null = null

function markdownRenderer(): Marked {
  if (!renderer) {
    renderer = new Marked({ gfm: true, breaks: true, async: false })
    renderer.use(mathExtension)
  }
  return renderer
}

/** Thinking blocks and Markdown with maths, not yet sanitised. */
export function markdownToHtml(markdown: unknown, thinkLabel: string): string {
  const text = typeof markdown === 'string' ? markdown : ''
  if (!text) return ''
  return markdownRenderer().parse(replaceThinkBlocks(text, thinkLabel)) as string
}

/** The HTML that may be shown. */
export function renderMarkdown(markdown: unknown, thinkLabel: string): string {
  return sanitizeHtml(markdownToHtml(markdown, thinkLabel))
}

/** The nodes that may be shown. */
export function renderMarkdownFragment(markdown: unknown, thinkLabel: string): DocumentFragment {
  return sanitizeToFragment(markdownToHtml(markdown, thinkLabel))
}
