// Markdown to safe HTML: thinking blocks, GitHub-flavoured Markdown with
// maths, then the sanitiser. Diagrams are drawn afterwards in the page.
// The Markdown parser recurses per nesting level and slows with length: a
// very long text, or one it cannot parse, is shown as plain text, cut
// visibly when it is longer still.
import { Marked } from 'marked'
import { mathExtension } from './markdownMath'
import { sanitizeHtml, sanitizeToFragment } from './sanitize'
import { escapeHtml, replaceThinkBlocks } from './thinkBlocks'

/** Longer texts are shown as plain text. */
export const MARKDOWN_MAX_CHARS = 200_000
/** Plain text beyond this is cut, with a mark saying how much was left out. */
export const PLAIN_MAX_CHARS = 1_000_000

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
  if (text.length > MARKDOWN_MAX_CHARS) return plainTextHtml(text)
  try {
    return markdownRenderer().parse(replaceThinkBlocks(text, thinkLabel)) as string
  } catch {
    // Nesting deeper than the parser's stack (thousands of ">" or list levels).
    return plainTextHtml(text)
  }
}

/** The text as it is, its line breaks kept; beyond `PLAIN_MAX_CHARS` cut with a visible mark. */
export function plainTextHtml(text: string): string {
  const cut = text.length > PLAIN_MAX_CHARS
  const shown = cut ? text.slice(0, PLAIN_MAX_CHARS) : text
  const mark = cut ? `\n\n[… ${text.length - PLAIN_MAX_CHARS} …]` : ''
  return `<div class="assistant-plain-text" style="white-space: pre-wrap">${escapeHtml(shown + mark)}</div>`
}

/** The HTML that may be shown. */
export function renderMarkdown(markdown: unknown, thinkLabel: string): string {
  return sanitizeHtml(markdownToHtml(markdown, thinkLabel))
}

/** The nodes that may be shown. */
export function renderMarkdownFragment(markdown: unknown, thinkLabel: string): DocumentFragment {
  return sanitizeToFragment(markdownToHtml(markdown, thinkLabel))
}
