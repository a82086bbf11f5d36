// Thinking blocks in model output: "<think>…</think>" pairs, also when the
// tags arrive HTML-escaped, and text before a closing tag that has no opening one.
import { openOrphanThink } from '../../services/assistant/agent/answerCleanup'

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;')
}

/** Turns "&lt; think &gt;" and "&lt; / think &gt;" back into real tags, and opens an orphan closing tag's block. */
export function restoreEscapedThinkTags(text: string): string {
  return openOrphanThink(text.replace(/&lt;\s*think\s*&gt;/gi, '<think>').replace(/&lt;\s*\/\s*think\s*&gt;/gi, '</think>'))
}

/** Replaces each thinking block by a collapsed details element (nothing when it is empty). */
export function replaceThinkBlocks(text: string, label: string): string {
  return restoreEscapedThinkTags(text).replace(/<think>([\s\S]*?)<\/think>/gi, (_m, body: string) => {
    const content = body.trim()
    if (!content) return ''
    return (
      '\n\n<details class="assistant-think chat-thinking-block">' +
      `<summary class="chat-thinking-header"><span class="chat-thinking-label">${escapeHtml(label)}</span></summary>` +
      `<div class="assistant-think-body chat-thinking-content">${escapeHtml(content)}</div>` +
      '</details>\n\n'
    )
  })
}

export interface SplitNote {
  visible: string
  thinking: string[]
}

const OPEN_TAG = /<\s*think\s*>/i
const CLOSE_TAG = /<\s*\/\s*think\s*>/i

/** Splits a work-log note into its visible text and its thinking blocks. */
export function splitThinking(text: string): SplitNote {
  let rest = restoreEscapedThinkTags(text)
  let visible = ''
  const thinking: string[] = []
  for (;;) {
    const open = OPEN_TAG.exec(rest)
    if (!open) {
      visible += rest
      break
    }
    visible += rest.slice(0, open.index)
    rest = rest.slice(open.index + open[0].length)
    const close = CLOSE_TAG.exec(rest)
    const body = (close ? rest.slice(0, close.index) : rest).trim()
    if (body) thinking.push(body)
    if (!close) break
    rest = rest.slice(close.index + close[0].length)
  }
  return { visible, thinking }
}

/** Whitespace collapsed and cut to `max` characters, "..." marking a cut. */
export function shortLine(text: string, max = 50): string {
  const flat = text.replace(/\s+/g, ' ').trim()
  if (flat.length <= max) return flat
  return `${flat.slice(0, max).trimEnd()}...`
}
