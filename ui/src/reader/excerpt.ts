// The excerpt an annotation keeps of its selection: the text trimmed and, when
// longer than the limit, cut between characters (never inside a surrogate
// pair), back to the last space when one lies near the end so that a word is
// not split, with "…" marking the cut. The result is at most `max` characters.

export const EXCERPT_MAX_CHARS = 240
/** How far back a cut may move to reach a space. */
const WORD_REACH = 24

export function cutExcerpt(text: string | null | undefined, max = EXCERPT_MAX_CHARS): string {
  const chars = Array.from((text ?? '').trim())
  if (chars.length <= max) return chars.join('')
  let end = max - 1
  for (let i = end; i > end - WORD_REACH && i > 0; i--) {
    if (/\s/.test(chars[i])) {
      end = i
      break
    }
  }
  return chars.slice(0, end).join('').trimEnd() + '…'
}
