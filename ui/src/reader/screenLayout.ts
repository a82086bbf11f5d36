// Pure layout rules of the reader screen: where the floating toolbars, the
// note editor and the hover tip go, the glass panel colours, and the chapter
// title shown in the toolbar.
import { BACKGROUND_LIGHT_THRESHOLD, isLightColor } from '../services/reader/colors'
import type { ReaderLocator, ReaderTocItem, ReadingTheme, ViewportRect } from '../services/reader/types'

export interface Size {
  width: number
  height: number
}

export type Placement = { left: number; top: number; transform?: string; height?: number } | { bottom: number; centered: true }

const clamp = (n: number, lo: number, hi: number) => Math.min(Math.max(n, lo), Math.max(lo, hi))

/** Compact toolbar: centred on a point 12 px above the box, drawn above it. */
export function compactToolbarPlacement(box: ViewportRect | null | undefined, size: Size | null): Placement {
  if (!box || !size) return { bottom: 16, centered: true }
  const left = clamp(box.x + box.width / 2, 16, size.width - 16)
  const top = clamp(box.y - 12, 16, size.height - 16)
  return { left, top, transform: 'translate(-50%, -100%)' }
}

export const NOTE_EDITOR_WIDTH = 360
export const NOTE_EDITOR_HEIGHT = 264

/** The least height of a note editor squeezed into a short window. */
const NOTE_EDITOR_MIN_HEIGHT = 120

/**
 * Note editor (360 × 264; its style holds it to that size): below the box
 * when it fits, else above, else beside it, so it never covers the passage
 * it annotates. In a window too small for any of these it goes to the
 * roomier side, shortened to the room there.
 */
export function noteEditorPlacement(box: ViewportRect | null | undefined, size: Size | null): Placement {
  if (!box || !size) return { bottom: 16, centered: true }
  const left = clamp(box.x + box.width / 2 - NOTE_EDITOR_WIDTH / 2, 10, size.width - NOTE_EDITOR_WIDTH - 10)
  const below = box.y + box.height + 12
  const roomBelow = size.height - 10 - below
  const roomAbove = box.y - 12 - 10
  if (roomBelow >= NOTE_EDITOR_HEIGHT) return { left, top: below }
  if (roomAbove >= NOTE_EDITOR_HEIGHT) return { left, top: box.y - 12 - NOTE_EDITOR_HEIGHT }
  const besideTop = clamp(box.y + box.height / 2 - NOTE_EDITOR_HEIGHT / 2, 10, size.height - NOTE_EDITOR_HEIGHT - 10)
  const right = box.x + box.width + 12
  if (right + NOTE_EDITOR_WIDTH <= size.width - 10) return { left: right, top: besideTop }
  const leftOf = box.x - 12 - NOTE_EDITOR_WIDTH
  if (leftOf >= 10) return { left: leftOf, top: besideTop }
  const height = Math.max(NOTE_EDITOR_MIN_HEIGHT, Math.min(NOTE_EDITOR_HEIGHT, Math.max(roomBelow, roomAbove)))
  if (roomBelow >= roomAbove) return { left, top: below, height }
  return { left, top: Math.max(10, box.y - 12 - height), height }
}

/** Hover tip, 260 px wide: above the box when there is room (top > 140 px), else below. */
export function hoverTipPlacement(box: ViewportRect, size: Size): Placement {
  const left = clamp(box.x + box.width / 2 - 130, 10, size.width - 270)
  if (box.y > 140) return { left, top: box.y - 2, transform: 'translateY(-100%)' }
  return { left, top: box.y + box.height + 2 }
}

export function placementStyle(p: Placement): Record<string, string> {
  if ('centered' in p) return { left: '50%', bottom: `${p.bottom}px`, transform: 'translateX(-50%)' }
  return {
    left: `${p.left}px`,
    top: `${p.top}px`,
    ...(p.transform ? { transform: p.transform } : {}),
    ...(p.height !== undefined ? { height: `${p.height}px` } : {}),
  }
}

function withAlpha(color: string, alpha: number): string {
  const m = /^#?([0-9a-f]{6})$/i.exec(color.trim())
  if (!m) return color
  const n = parseInt(m[1], 16)
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`
}

export interface GlassColors {
  style: Record<string, string>
  text: string
  secondary: string
  label: string
  light: boolean
}

/** Glass panel of the contents and settings popovers. */
export function glassPanel(theme: ReadingTheme, panel: 'toc' | 'settings'): GlassColors {
  const light = isLightColor(theme.bg, BACKGROUND_LIGHT_THRESHOLD)
  const base = theme.cardBg || theme.bg || '#FFFFFF'
  const style = light
    ? {
        background: withAlpha(base, 0.985),
        backdropFilter: 'blur(24px) saturate(165%)',
        backgroundImage: 'linear-gradient(180deg, rgba(255,255,255,0.60), rgba(255,255,255,0) 55%, rgba(0,0,0,0.05))',
        border: '1px solid rgba(0,0,0,0.12)',
        boxShadow: '0 24px 70px rgba(15, 15, 15, 0.18), 0 1px 0 rgba(255, 255, 255, 0.55) inset',
        color: theme.text,
      }
    : {
        background: withAlpha(base, panel === 'toc' ? 0.96 : 0.92),
        backdropFilter: 'blur(28px) saturate(140%)',
        backgroundImage: 'linear-gradient(180deg, rgba(255,255,255,0.10), rgba(255,255,255,0) 48%, rgba(0,0,0,0.55))',
        border: '1px solid rgba(255,255,255,0.16)',
        boxShadow: '0 30px 90px rgba(0, 0, 0, 0.68), 0 1px 0 rgba(255, 255, 255, 0.08) inset',
        color: theme.text,
      }
  return {
    style,
    text: theme.text,
    secondary: light ? 'rgba(23,23,23,0.62)' : 'rgba(255,255,255,0.72)',
    label: light ? 'rgba(23,23,23,0.46)' : 'rgba(255,255,255,0.56)',
    light,
  }
}

export type Translate = (key: string, params?: Record<string, unknown>) => string

/** The chapter title of the toolbar (and the assistant). */
export function chapterTitle(input: {
  queryChapter: unknown
  format: string
  locator: ReaderLocator | null
  chapterKey: string | null
  page: number | null
  toc: readonly ReaderTocItem[]
  t: Translate
}): string {
  const { t } = input
  if (typeof input.queryChapter === 'string' && input.queryChapter.trim()) return input.queryChapter.trim()
  if (input.format === 'pdf') {
    const current = input.page ?? 1
    let best: { page: number; depth: number; label: string } | null = null
    for (const item of input.toc) {
      const p = (item.target?.payload as { page?: unknown })?.page
      const label = item.label?.trim() ?? ''
      if (typeof p !== 'number' || !Number.isFinite(p) || p > current || !label || label.startsWith('page:')) continue
      if (!best || p > best.page || (p === best.page && item.depth > best.depth)) best = { page: p, depth: item.depth, label }
    }
    return best ? best.label : t('reader.assistant.citation.page', { page: current })
  }
  const label = (input.locator?.payload as { chapterLabel?: unknown } | undefined)?.chapterLabel
  if (typeof label === 'string' && label.trim()) return label.trim()
  const key = input.chapterKey
  if (key) {
    const hit = input.toc.find((i) => i.id === key || i.label === key)
    if (hit) return hit.label
    if (key.startsWith('section:')) return t('reader.chapterPlaceholder')
    if (key.trim()) return key
  }
  return t('reader.chapterPlaceholder')
}

const withoutFragment = (href: string) => href.split('#')[0]

/**
 * The table-of-contents entry of the reading position, or -1: for a PDF the
 * last entry at or before the page (the deeper one on the same page); for an
 * EPUB the first entry of the current section.
 */
export function currentTocIndex(
  toc: readonly ReaderTocItem[],
  at: { format: string; chapterKey: string | null; page: number | null },
): number {
  if (at.format === 'pdf') {
    const current = at.page ?? 1
    let best = -1
    let bestPage = -Infinity
    toc.forEach((item, i) => {
      const p = (item.target?.payload as { page?: unknown })?.page
      if (typeof p !== 'number' || !Number.isFinite(p) || p > current) return
      if (p > bestPage || (p === bestPage && item.depth > toc[best].depth)) {
        best = i
        bestPage = p
      }
    })
    return best
  }
  const key = at.chapterKey ? withoutFragment(at.chapterKey) : ''
  if (!key) return -1
  return toc.findIndex((item) => withoutFragment(item.href ?? item.id) === key)
}
