// The reader assistant panel's rules that need no view: scope, chapter anchor,
// citation labels and jumps, status, the error wording and the report draft.
import type { ReaderLocator } from '../../services/reader/types'
import type { ReaderScope } from '../../services/assistant/agent/types'
import type { AnchorSelection, AssistantTurn } from '../turns/turnModel'

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '')

export interface ScopeSources {
  bookId: string
  chapterKey: string | null
  locator: ReaderLocator | null
  chapterTitle: string
  selection: { range: { start: ReaderLocator }; text: string } | null
  fullBook: boolean
}

export function panelScope(s: ScopeSources): ReaderScope {
  const scope: ReaderScope = { bookId: s.bookId, fullBook: s.fullBook }
  const payload = (s.locator?.payload ?? {}) as Record<string, unknown>
  const chapterKey = s.chapterKey || (typeof payload.chapterKey === 'string' ? payload.chapterKey : '')
  if (chapterKey) scope.chapterKey = chapterKey
  if (s.chapterTitle) scope.chapterTitle = s.chapterTitle
  const cfi = (s.selection?.range?.start?.payload as Record<string, unknown> | undefined)?.cfi
  if (typeof cfi === 'string') scope.selectionCfi = cfi
  const sel = text(s.selection?.text)
  if (sel) scope.selectionText = sel
  return scope
}

/** The line above the presets: the selection, else what a question without one reads, as the scope sends it. */
export function scopeLine(s: Pick<ScopeSources, 'selection' | 'fullBook'>, t: (key: string) => string): string {
  const sel = text(s.selection?.text)
  if (sel) return `${t('reader.assistant.selectionLabel')} · ${sel}`
  return t(s.fullBook ? 'reader.assistant.noSelectionBook' : 'reader.assistant.noSelection')
}

/** The chapter as an anchor: the current locator at both ends; none without a locator. */
export function chapterAnchor(s: ScopeSources, placeholder: string): AnchorSelection | null {
  if (!s.locator) return null
  const payload = (s.locator.payload ?? {}) as Record<string, unknown>
  const label = text(s.chapterTitle) || text(s.chapterKey) || text(payload.chapterKey) || placeholder
  return { range: { start: s.locator, end: s.locator }, text: label }
}

export interface Citation {
  type?: string
  bookId?: string
  chapterKey?: string
  chapterTitle?: string
  cfi?: string
  page?: number
  snippet?: string
  title?: string
  itemType?: string
}

const PAGE_KEY = /^page:(\d+)$/i
const PAGE_IN_TEXT = /(?:^|[\s·•])page\s*[:：]\s*(\d{1,6})/i

/** A citation's page: its own when positive, else read from its chapter key or title. */
export function citationPage(c: Citation): number | null {
  if (typeof c.page === 'number' && Number.isFinite(c.page) && c.page > 0 && Math.floor(c.page) > 0) return Math.floor(c.page)
  for (const v of [c.chapterKey, c.chapterTitle]) {
    const t = text(v)
    if (!t) continue
    const m = PAGE_KEY.exec(t) ?? PAGE_IN_TEXT.exec(t)
    if (m) {
      const n = Number(m[1])
      if (n > 0) return n
    }
  }
  return null
}

export function citationLabel(c: Citation, t: (key: string, p?: Record<string, unknown>) => string): string {
  if (c.type !== 'book') return text(c.title) || text(c.itemType) || 'item'
  const base = text(c.chapterTitle) || text(c.chapterKey) || t('reader.assistant.citation.chapterFallback')
  const page = citationPage(c)
  return page ? `${base} · ${t('reader.assistant.citation.page', { page })}` : base
}

/** Where a citation jumps in the open book, or null when it cannot. */
export function citationTarget(c: Citation, format: string): ReaderLocator | null {
  if (c.type !== 'book') return null
  if (format === 'pdf') {
    const page = citationPage(c)
    return page ? ({ v: 1, format: 'pdf', payload: { page } } as ReaderLocator) : null
  }
  const cfi = text(c.cfi)
  return cfi ? ({ v: 1, format: 'epub', payload: { cfi } } as ReaderLocator) : null
}

export type PanelStatus = 'error' | 'thinking' | 'generating' | 'idle'

const cut120 = (s: string) => (s.length > 120 ? `${s.slice(0, 119)}…` : s)

/** The label of the latest step: a note's text, or a tool's purpose or name. */
export function latestStepLabel(turn: AssistantTurn | null): string {
  const steps = turn?.timeline ?? []
  for (let i = steps.length - 1; i >= 0; i--) {
    const s = steps[i]
    if (s.type === 'note') {
      // Only the start of a long streamed note can reach the label.
      const flat = s.text.slice(0, 2000).replace(/\s+/g, ' ').trim()
      if (flat) return cut120(flat)
      continue
    }
    return cut120((s.purpose ?? '').replace(/\s+/g, ' ').trim() || text(s.tool))
  }
  return ''
}

export function panelStatus(storeError: string | null, streaming: boolean, last: AssistantTurn | null): PanelStatus {
  if (text(storeError) || last?.status === 'error') return 'error'
  if (streaming) return last?.timeline.some((s) => s.type === 'tool' && s.status === 'running') ? 'thinking' : 'generating'
  return 'idle'
}

export function statusText(
  status: PanelStatus,
  last: AssistantTurn | null,
  t: (key: string, p?: Record<string, unknown>) => string,
): string {
  if (status === 'error') return t('assistant.status.error')
  if (status === 'thinking' || status === 'generating') {
    const label = latestStepLabel(last)
    if (label) return label
    if (status === 'thinking') {
      const running = [...(last?.timeline ?? [])].reverse().find((s) => s.type === 'tool' && s.status === 'running')
      const name = running && running.type === 'tool' ? text(running.purpose) || text(running.tool) : ''
      return name ? t('assistant.status.tool', { tool: name }) : t('assistant.status.thinking')
    }
    return t('assistant.status.generating')
  }
  if (last?.status === 'canceled') return t('assistant.status.stopped')
  return last?.status === 'done' ? t('assistant.status.complete') : t('assistant.status.idle')
}

export const SUPPORT_ADDRESS = 'support@zinth.app'

/** The mail draft of the Report action, subject and body encoded. */
export function reportMailto(a: { subject: string; context: string; status: string; error: string; question: string }): string {
  const body = [`${a.context}:`, `status=${a.status}`, `error=${a.error}`, `question=${a.question}`].join('\n')
  return `mailto:${SUPPORT_ADDRESS}?subject=${encodeURIComponent(a.subject)}&body=${encodeURIComponent(body)}`
}

/** The input's height: its content, between 72 px and 30 % of the window. */
export function inputHeight(scrollHeight: number, windowHeight: number): { height: number; scroll: boolean } {
  const max = Math.round(windowHeight * 0.3)
  const h = Math.max(72, scrollHeight)
  return h > max ? { height: Math.max(72, max), scroll: true } : { height: h, scroll: false }
}
