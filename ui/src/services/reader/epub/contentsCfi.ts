// Locations (EPUB CFIs) of whole nodes of one section document: the CFI of a
// range over a node's contents, written exactly as the reading engine writes
// it (`view.getCFI(index, range)`), but with each parent's child positions
// worked out once. Asked node by node, the engine walks every sibling of the
// node's parent each time, which grows with the square of a long, flat
// chapter; the indexers locate every block of a section this way instead.
//
// The engine's rules: a parent's element and text children are numbered from
// 0, elements even and the runs of text between them odd (an empty run counts
// between two adjacent elements, the run before the first and after the last
// child element too); adjacent text nodes form one run, and an offset into a
// run counts the text of the nodes before it. A step names its element's id.

interface Slot {
  index: number
  /** Length of the text nodes before this one in the same run. */
  before: number
}

const isText = (t: number) => t === 3 || t === 4

function childSlots(parent: Node): Map<Node, Slot> {
  const slots = new Map<Node, Slot>()
  let count = 0
  let last: 'text' | 'element' | null = null
  let runLength = 0
  let firstIsElement = false
  for (let child = parent.firstChild; child; child = child.nextSibling) {
    const type = child.nodeType
    if (type === 1) {
      if (last === null) firstIsElement = true
      if (last === 'element') count += 1
      slots.set(child, { index: count, before: 0 })
      count += 1
      last = 'element'
    } else if (isText(type)) {
      const length = child.nodeValue?.length ?? 0
      if (last === 'text') {
        slots.set(child, { index: count - 1, before: runLength })
        runLength += length
      } else {
        slots.set(child, { index: count, before: 0 })
        count += 1
        runLength = length
      }
      last = 'text'
    }
  }
  // The virtual slot before everything, and the empty run before a first element.
  const shift = firstIsElement ? 2 : 1
  for (const slot of slots.values()) slot.index += shift
  return slots
}

const escapeStep = (id: string) => id.replace(/[\^[\](),;=]/g, '^$&')

function step(index: number, id: string | undefined, offset: number | null): string {
  return `/${index}${id ? `[${escapeStep(id)}]` : ''}${offset !== null && index % 2 ? `:${offset}` : ''}`
}

const unwrap = (cfi: string) => /^epubcfi\((.*)\)$/.exec(cfi)?.[1] ?? cfi

/**
 * A function giving the CFI of a range over a node's contents in the section
 * whose own CFI is `sectionCfi`; null for a node outside the document tree.
 */
export function contentsCfiOf(sectionCfi: string): (node: Node) => string | null {
  const base = unwrap(sectionCfi)
  const slotsOf = new Map<Node, Map<Node, Slot>>()
  const slot = (parent: Node, node: Node) => {
    let slots = slotsOf.get(parent)
    if (!slots) slotsOf.set(parent, (slots = childSlots(parent)))
    return slots.get(node)
  }
  return (node) => {
    const root = node.ownerDocument?.documentElement
    const own = node.parentNode ? slot(node.parentNode, node) : undefined
    if (!root || !own) return null
    const steps: string[] = []
    for (let n: Node = node.parentNode!; n !== root; ) {
      const parent = n.parentNode
      const s = parent ? slot(parent, n) : undefined
      if (!s) return null
      steps.unshift(step(s.index, (n as Element).id, null))
      n = parent!
    }
    const id = node.nodeType === 1 ? (node as Element).id : undefined
    const length = isText(node.nodeType) ? (node.nodeValue?.length ?? 0) : node.childNodes.length
    const start = own.before
    const end = own.before + length
    // Over a node with nothing in it the range is a point.
    if (start === end) return `epubcfi(${base}!${steps.join('')}${step(own.index, id, start)})`
    return `epubcfi(${base}!${steps.join('')},${step(own.index, id, start)},${step(own.index, id, end)})`
  }
}
