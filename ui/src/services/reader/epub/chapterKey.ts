// Chapter keys and the flattened table of contents of EPUB books.
import type { ReaderTocItem } from '../types'

export interface FoliateTocEntry {
  label?: unknown
  href?: unknown
  subitems?: unknown
}

/** Entries with text label and href, depth-first; sub-entries follow, one level deeper, even under skipped ones. */
export function flattenToc(entries: unknown): ReaderTocItem[] {
  const out: ReaderTocItem[] = []
  // An explicit stack: the depth of a book's contents is outside input.
  const stack: { items: unknown[]; i: number; depth: number }[] = []
  if (Array.isArray(entries)) stack.push({ items: entries, i: 0, depth: 0 })
  while (stack.length > 0) {
    const top = stack[stack.length - 1]
    if (top.i >= top.items.length) {
      stack.pop()
      continue
    }
    const entry = top.items[top.i++] as FoliateTocEntry | null
    if (!entry || typeof entry !== 'object') continue
    if (typeof entry.label === 'string' && typeof entry.href === 'string') {
      out.push({
        id: entry.href,
        label: entry.label,
        target: { v: 1, format: 'epub', payload: { href: entry.href } },
        depth: top.depth,
        href: entry.href,
      })
    }
    if (Array.isArray(entry.subitems) && entry.subitems.length > 0) {
      stack.push({ items: entry.subitems, i: 0, depth: top.depth + 1 })
    }
  }
  return out
}

/** Cut at "#" and URI-decoded; undecodable text is kept as it is. */
export function hrefPath(href: string): string {
  const cut = href.split('#')[0]
  try {
    return decodeURIComponent(cut)
  } catch {
    return cut
  }
}

export interface ChapterInfo {
  key: string
  label?: string
  href?: string
}

/**
 * The chapter of a location: the table-of-contents entry the view named, else
 * the first entry whose path equals the section's, else `section:` + index.
 */
export function resolveChapter(
  tocItem: { label?: unknown; href?: unknown } | null | undefined,
  sectionHref: string | null | undefined,
  sectionIndex: number,
  toc: readonly ReaderTocItem[],
): ChapterInfo {
  const label = typeof tocItem?.label === 'string' ? tocItem.label.trim() : ''
  const href = typeof tocItem?.href === 'string' ? tocItem.href.trim() : ''
  if (label || href) {
    return { key: href || label, ...(label ? { label } : {}), ...(href ? { href } : {}) }
  }
  const path = typeof sectionHref === 'string' ? hrefPath(sectionHref) : ''
  if (path && toc.length > 0) {
    const hit = toc.find((t) => typeof t.href === 'string' && hrefPath(t.href) === path)
    if (hit) {
      return { key: hit.href || hit.id, ...(hit.label ? { label: hit.label } : {}), ...(hit.href ? { href: hit.href } : {}) }
    }
  }
  return { key: `section:${sectionIndex}` }
}
