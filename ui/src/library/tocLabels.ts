// Chapter labels from a table of contents: a map from every key an entry can
// be reached by (id, href, normalised href) to its label, and for books whose
// contents name pages, the label list by page.
import type { TocEntry } from './bookToc'

export interface TocLabels {
  byKey: Map<string, string>
  pages: { page: number; label: string }[]
}

/** The part before "#", URI-decoded (undecoded when decoding fails). */
export function normaliseChapterKey(key: string): string {
  const base = key.split('#')[0]
  try {
    return decodeURIComponent(base)
  } catch {
    return base
  }
}

export function buildTocLabels(entries: TocEntry[]): TocLabels {
  const byKey = new Map<string, string>()
  const pages: { page: number; label: string }[] = []
  for (const entry of entries) {
    const label = typeof entry.label === 'string' ? entry.label.trim() : ''
    if (!label) continue
    if (entry.id) byKey.set(entry.id, label)
    if (entry.href) byKey.set(entry.href, label)
    const normalised = normaliseChapterKey(entry.href || entry.id || '')
    if (normalised) byKey.set(normalised, label)
    const page = entry.target?.payload?.page
    if (typeof page === 'number' && Number.isFinite(page)) pages.push({ page, label })
  }
  pages.sort((a, b) => a.page - b.page)
  return { byKey, pages }
}

export function tocLabel(labels: TocLabels | undefined, chapterKey: string | null | undefined): string | null {
  if (!labels || !chapterKey) return null
  return labels.byKey.get(chapterKey) ?? labels.byKey.get(normaliseChapterKey(chapterKey)) ?? null
}

/** For "page:N" keys, the label of the last contents entry at or before page N. */
export function pdfChapterLabel(labels: TocLabels | undefined, chapterKey: string | null | undefined): string | null {
  if (!labels || !chapterKey) return null
  const m = /^page:(\d+)$/.exec(chapterKey.trim())
  if (!m) return null
  const n = Number(m[1])
  if (!(n > 0)) return null
  let found: string | null = null
  for (const p of labels.pages) {
    if (p.page <= n) found = p.label
    else break
  }
  return found
}
