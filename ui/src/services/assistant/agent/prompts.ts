// The system prompt as sent at every step, and the messages of a request.
import { cutText, normalizeLocale, type ContextItem, type HistoryMessage, type ReaderAssistantRequest } from './types'

const pad = (n: number) => String(n).padStart(2, '0')

// The formatters are built once for each locale: building one costs far more than formatting.
const localFormats = new Map<string, Intl.DateTimeFormat | null>()
let zone: string | null = null

function localFormat(locale: string): Intl.DateTimeFormat | null {
  if (!localFormats.has(locale)) {
    let format: Intl.DateTimeFormat | null = null
    try {
      format = new Intl.DateTimeFormat(locale, {
        year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
      })
    } catch {
      format = null
    }
    localFormats.set(locale, format)
  }
  return localFormats.get(locale) ?? null
}

function localTime(now: Date, locale: string): string {
  const format = localFormat(locale)
  if (format) return format.format(now)
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())} ${pad(now.getHours())}:${pad(now.getMinutes())}`
}

function timeZone(): string {
  if (zone === null) {
    try {
      zone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC'
    } catch {
      zone = 'UTC'
    }
  }
  return zone
}

export function runtimeBlock(localeIn: unknown, now = new Date()): string {
  const locale = normalizeLocale(localeIn)
  return [
    '### Runtime',
    `CurrentTimeISO: ${now.toISOString()}`,
    `CurrentTimeLocal: ${localTime(now, locale)}`,
    `TimeZone: ${timeZone()}`,
    `UiLocale: ${locale}`,
    '',
    'Language requirement (MUST):',
    `- Reply strictly in ${locale === 'en-US' ? 'English' : '简体中文'} (UiLocale=${locale}).`,
    '- Do not switch languages even if the user asks; keep the reply language consistent with UiLocale.',
  ].join('\n')
}

export function assembleSystemPrompt(base: string, a: { locale: unknown; sessionSummary?: string }, now = new Date()): string {
  const parts = [base, runtimeBlock(a.locale, now)]
  const summary = typeof a.sessionSummary === 'string' ? a.sessionSummary.trim() : ''
  if (summary) parts.push(`### Session Summary (compressed)\n${summary}`)
  return parts.filter((p) => p.trim()).join('\n\n')
}

const filled = (v: unknown): string => (typeof v === 'string' ? v.trim() : '')

export function referenceBlock(heading: string, items: ContextItem[] | undefined): string[] {
  const list = (Array.isArray(items) ? items : []).slice(0, 8)
  if (list.length === 0) return []
  const lines = [heading]
  list.forEach((item, i) => {
    const n = `[${i + 1}]`
    if (item.kind === 'book') {
      const extra = [filled(item.author), filled(item.lastReadAt) ? `lastRead: ${filled(item.lastReadAt)}` : ''].filter(Boolean)
      lines.push(`${n} Book · ${item.title}${extra.length ? ` (${extra.join(' · ')})` : ''}`)
    } else {
      const label = item.kind === 'highlight' ? 'Highlight' : 'Thought'
      const extra = [filled(item.bookTitle), filled(item.chapterTitle)].filter(Boolean)
      lines.push(`${n} ${label} · ${cutText(String(item.snippet ?? ''), 140)}${extra.length ? ` (${extra.join(' · ')})` : ''}`)
    }
  })
  return lines
}

export function historyMessages(history: unknown): HistoryMessage[] {
  const list = Array.isArray(history) ? history : []
  return list
    .filter(
      (m): m is HistoryMessage =>
        !!m && (m.role === 'user' || m.role === 'assistant') && typeof m.content === 'string',
    )
    .slice(-12)
    .map((m) => ({ role: m.role, content: m.content }))
}

export function buildReaderMessages(request: ReaderAssistantRequest): HistoryMessage[] {
  const s = request.scope
  const refs = referenceBlock('Pinned context references:', request.contextItems)
  const lines = [
    `Mode: ${request.mode || 'interpret'}`,
    `Question: ${request.question}`,
    `BookId: ${s.bookId}`,
    `ChapterKey: ${s.chapterKey || 'unknown'}`,
    `ChapterTitle: ${s.chapterTitle || 'unknown'}`,
    `SelectionCfi: ${s.selectionCfi || 'none'}`,
    `SelectionText: ${s.selectionText || 'none'}`,
    `ScopeFullBook: ${s.fullBook ? 'yes' : 'no'}`,
    ...(refs.length ? refs : ['']),
  ]
  return [...historyMessages(request.history), { role: 'user', content: lines.join('\n') }]
}
