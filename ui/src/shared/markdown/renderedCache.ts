// Rendered Markdown kept by its text: an answer shown again (a session opened
// once more, a turn drawn again) is copied from the kept nodes instead of
// parsed and sanitised anew. The oldest entries go once the kept text passes
// its budget.
import { renderMarkdownFragment } from './renderMarkdown'

const BUDGET_CHARS = 4_000_000
const kept = new Map<string, DocumentFragment>()
let keptChars = 0

/** The nodes of `markdown` as `renderMarkdownFragment` gives them, from the cache when they are there. */
export function cachedMarkdownFragment(markdown: unknown, thinkLabel: string): DocumentFragment {
  const text = typeof markdown === 'string' ? markdown : ''
  const key = `${thinkLabel}\u0000${text}`
  const hit = kept.get(key)
  if (hit) {
    kept.delete(key)
    kept.set(key, hit)
    return hit.cloneNode(true) as DocumentFragment
  }
  const nodes = renderMarkdownFragment(text, thinkLabel)
  if (key.length <= BUDGET_CHARS / 8) {
    kept.set(key, nodes.cloneNode(true) as DocumentFragment)
    keptChars += key.length
    for (const [old] of kept) {
      if (keptChars <= BUDGET_CHARS) break
      kept.delete(old)
      keptChars -= old.length
    }
  }
  return nodes
}
