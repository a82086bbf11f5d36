// Search snippets arrive as plain book text with "<mark>" and "</mark>" around
// the matched words. They are split into runs of text here and rendered as
// text nodes, so anything else that looks like markup (the book's own "<b>",
// "<img onerror=…>", entities) is shown as the characters it is.

export interface SnippetPart {
  text: string
  mark: boolean
}

const MARKER = /<mark>|<\/mark>/g

export function snippetParts(snippet: unknown): SnippetPart[] {
  const text = typeof snippet === 'string' ? snippet : ''
  const parts: SnippetPart[] = []
  let depth = 0
  let last = 0
  const push = (s: string) => {
    if (!s) return
    const mark = depth > 0
    const prev = parts[parts.length - 1]
    if (prev && prev.mark === mark) prev.text += s
    else parts.push({ text: s, mark })
  }
  for (const m of text.matchAll(MARKER)) {
    push(text.slice(last, m.index))
    // An unmatched closing marker is dropped rather than shown.
    depth = m[0] === '<mark>' ? depth + 1 : Math.max(0, depth - 1)
    last = m.index + m[0].length
  }
  push(text.slice(last))
  return parts
}
