// Maths in Markdown: "$$…$$" blocks and "$…$" inline formulas as extensions
// of the Markdown renderer, typeset by KaTeX with trust off.
import katex from 'katex'
import type { MarkedExtension, Tokens } from 'marked'
import { escapeHtml } from './thinkBlocks'

// Visual markup only (half the DOM of the default with MathML); the formula's
// source becomes its accessible label instead.
const KATEX_OPTIONS = { throwOnError: false, strict: false as const, trust: false, output: 'html' as const }

const BLOCK_MATH = /^\$\$(?:[ \t]*\n([\s\S]+?)\n\$\$|([\s\S]+?)\$\$)[ \t]*(?:\n|$)/
const INLINE_MATH = /^\$(?!\$)([^\n$]+?)\$(?!\$)/
const MATH_HINT = /[A-Za-z\\_^{}]/

/** Whether the content of "$…$" counts as a formula (so "$5$" stays text). */
export function looksLikeInlineMath(content: string): boolean {
  return content.trim() !== '' && MATH_HINT.test(content)
}

// A streamed answer is drawn again with every new piece of text, so each
// formula's markup is kept for the page (oldest dropped past the limit).
const CACHE_LIMIT = 1000
const typeset = new Map<string, string | null>()

function cachedTypeset(tex: string, displayMode: boolean): string | null {
  const key = `${displayMode ? 'D' : 'I'}${tex}`
  let html = typeset.get(key)
  if (html === undefined) {
    try {
      html = katex
        .renderToString(tex, { ...KATEX_OPTIONS, displayMode })
        .replace('<span class="katex">', `<span class="katex" role="img" aria-label="${escapeHtml(tex)}">`)
    } catch {
      html = null
    }
    if (typeset.size >= CACHE_LIMIT) typeset.delete(typeset.keys().next().value as string)
    typeset.set(key, html)
  }
  return html
}

export function renderBlockMath(tex: string): string {
  return cachedTypeset(tex, true) ?? `<pre><code>${escapeHtml(tex)}</code></pre>`
}

export function renderInlineMath(tex: string, raw: string): string {
  return cachedTypeset(tex, false) ?? escapeHtml(raw)
}

interface MathToken extends Tokens.Generic {
  text: string
  isMath: boolean
}

export const mathExtension: MarkedExtension = {
  extensions: [
    {
      name: 'blockMath',
      level: 'block',
      start: (src: string) => {
        const i = src.indexOf('$$')
        return i < 0 ? undefined : i
      },
      tokenizer(src: string) {
        const m = BLOCK_MATH.exec(src)
        if (!m) return undefined
        return { type: 'blockMath', raw: m[0], text: m[1] ?? m[2] ?? '', isMath: true } as MathToken
      },
      renderer: (token) => `${renderBlockMath((token as MathToken).text)}\n`,
    },
    {
      name: 'inlineMath',
      level: 'inline',
      start: (src: string) => {
        const i = src.indexOf('$')
        return i < 0 ? undefined : i
      },
      tokenizer(src: string) {
        const m = INLINE_MATH.exec(src)
        if (!m) return undefined
        // A candidate that is no formula is consumed as plain text.
        return { type: 'inlineMath', raw: m[0], text: m[1], isMath: looksLikeInlineMath(m[1]) } as MathToken
      },
      renderer(token) {
        const t = token as MathToken
        return t.isMath ? renderInlineMath(t.text, t.raw) : escapeHtml(t.raw)
      },
    },
  ],
}
