// The table of contents of a PDF from its outline: walked depth first without
// recursion (outlines come from the file and may nest deeply), each entry's
// page taken from its named or explicit destination.
import type { PdfLocator, ReaderTocItem } from '../types'

interface OutlineNode {
  title?: unknown
  dest?: unknown
  items?: unknown
}

/** What the walk needs of an open document. */
export interface OutlineDoc {
  getOutline(): Promise<unknown[] | null>
  getDestination(id: string): Promise<unknown[] | null>
  getPageIndex(ref: { num: number; gen: number }): Promise<number>
}

/** The 1-based page of a destination, 0 when it names none. */
export async function destinationPage(doc: OutlineDoc, dest: unknown): Promise<number> {
  let explicit = dest
  if (typeof dest === 'string') explicit = await doc.getDestination(dest)
  if (!Array.isArray(explicit) || explicit.length === 0) return 0
  const ref = explicit[0]
  if (Number.isInteger(ref)) return (ref as number) + 1
  if (ref && typeof ref === 'object' && 'num' in ref && 'gen' in ref) {
    return (await doc.getPageIndex(ref as { num: number; gen: number })) + 1
  }
  return 0
}

/** Flattened outline entries; a failure anywhere is passed on to the caller. */
export async function walkOutline(doc: OutlineDoc, locator: (page: number) => PdfLocator): Promise<ReaderTocItem[]> {
  const outline = ((await doc.getOutline()) ?? []) as OutlineNode[]
  const items: ReaderTocItem[] = []
  const stack: { node: OutlineNode; depth: number }[] = []
  for (let i = outline.length - 1; i >= 0; i--) stack.push({ node: outline[i], depth: 0 })
  while (stack.length > 0) {
    const { node, depth } = stack.pop() as { node: OutlineNode; depth: number }
    const title = typeof node?.title === 'string' && node.title ? node.title : null
    const page = await destinationPage(doc, node?.dest)
    const id = title ?? `page:${page}:${depth}`
    items.push({ id, label: title ?? id, target: locator(page || 1), depth })
    const children = Array.isArray(node?.items) ? (node.items as OutlineNode[]) : []
    for (let i = children.length - 1; i >= 0; i--) stack.push({ node: children[i], depth: depth + 1 })
  }
  return items
}
