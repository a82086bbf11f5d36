// A book's own documents, made fit to show in a frame. Every (X)HTML page
// gets a policy that allows no connection and no load outside the book: its
// pictures, styles, fonts and media come from blob: URLs the reader made of
// the book's files, or from data: URLs. The policy element is placed into a
// parsed document as the first node of the first element, so no markup of
// the book (a missing head, a head in a comment, links before the head) is
// read before it. An SVG page cannot carry a policy of its own, so it is shown
// inside an XHTML page that does. Links that ask the browser to fetch or
// connect ahead of time, refresh redirects and style sheets referenced from
// outside the book are removed as well: some engines act on them before or
// apart from the policy.

const XHTML_NS = 'http://www.w3.org/1999/xhtml'

export const BOOK_DOCUMENT_POLICY =
  "default-src 'none'; img-src blob: data:; style-src blob: 'unsafe-inline'; font-src blob: data:; media-src blob: data:"

const RESOURCE_HINTS = new Set(['prefetch', 'preload', 'preconnect', 'dns-prefetch', 'prerender', 'modulepreload'])

const XML_TYPES = new Set(['application/xhtml+xml', 'image/svg+xml'])

export interface BookDocument {
  data: string
  type: string
}

const isLocalUrl = (url: string) => /^\s*(blob|data):/i.test(url)

function parse(markup: string, type: string): { doc: Document; type: string } {
  if (XML_TYPES.has(type)) {
    const doc = new DOMParser().parseFromString(markup, type as DOMParserSupportedType)
    if (!doc.querySelector('parsererror') && doc.documentElement?.namespaceURI) return { doc, type }
  }
  return { doc: new DOMParser().parseFromString(markup, 'text/html'), type: 'text/html' }
}

/** Removes what makes a browser reach out without the document's policy being asked. */
function removeOutsideReaches(doc: Document): void {
  for (const link of Array.from(doc.querySelectorAll('link'))) {
    const rel = (link.getAttribute('rel') ?? '').toLowerCase().split(/\s+/)
    if (rel.some((r) => RESOURCE_HINTS.has(r))) link.remove()
  }
  for (const meta of Array.from(doc.querySelectorAll('meta'))) {
    if ((meta.getAttribute('http-equiv') ?? '').trim().toLowerCase() === 'refresh') meta.remove()
  }
  // Style sheet instructions before the root are read before any element;
  // a transform (XSLT) may load documents of its own.
  for (const node of Array.from(doc.childNodes)) {
    if (node.nodeType !== Node.PROCESSING_INSTRUCTION_NODE) continue
    const data = (node as ProcessingInstruction).data
    const href = /href\s*=\s*["']([^"']*)["']/i.exec(data)?.[1]
    const transform = /type\s*=\s*["'][^"']*xsl/i.test(data)
    if (transform || (href !== undefined && !isLocalUrl(href))) node.remove()
  }
}

function policyElement(doc: Document): Element {
  const meta = doc.createElementNS(XHTML_NS, 'meta')
  meta.setAttribute('http-equiv', 'Content-Security-Policy')
  meta.setAttribute('content', BOOK_DOCUMENT_POLICY)
  return meta
}

/** The policy as the first node of the document's head, and the head as the root's first node. */
function placePolicy(doc: Document, root: Element): void {
  let head = Array.from(root.children).find((e) => e.localName === 'head' && e.namespaceURI === XHTML_NS)
  if (!head) head = doc.createElementNS(XHTML_NS, 'head')
  root.insertBefore(head, root.firstChild)
  head.insertBefore(policyElement(doc), head.firstChild)
}

/** An XHTML page holding the SVG page, sized by its view box. */
function wrapSvgPage(svgDoc: Document): Document {
  const doc = new DOMParser().parseFromString(
    `<html xmlns="${XHTML_NS}"><head></head><body style="margin: 0"></body></html>`,
    'application/xhtml+xml',
  )
  for (const node of Array.from(svgDoc.childNodes)) {
    if (node.nodeType === Node.PROCESSING_INSTRUCTION_NODE) doc.insertBefore(doc.importNode(node, true), doc.documentElement)
  }
  const root = doc.documentElement
  const [head, body] = [root.firstElementChild!, root.lastElementChild!]
  head.append(policyElement(doc))
  const [, , width, height] = (svgDoc.documentElement.getAttribute('viewBox') ?? '').trim().split(/[\s,]+/)
  if (width && height) {
    const viewport = doc.createElementNS(XHTML_NS, 'meta')
    viewport.setAttribute('name', 'viewport')
    viewport.setAttribute('content', `width=${width}, height=${height}`)
    head.append(viewport)
  }
  body.append(doc.importNode(svgDoc.documentElement, true))
  return doc
}

/**
 * The book document `markup` of media type `type` with its policy in place and
 * its outside reaches removed. `page` tells a page of the book's reading order
 * from a resource such as an SVG picture, which is left an SVG document.
 */
export function secureBookDocument(markup: string, type: string, page: boolean): BookDocument {
  const parsed = parse(markup, type)
  let doc = parsed.doc
  let outType = parsed.type
  removeOutsideReaches(doc)
  const root = doc.documentElement
  if (root.localName === 'html' && root.namespaceURI === XHTML_NS) {
    placePolicy(doc, root)
  } else if (page) {
    doc = wrapSvgPage(doc)
    outType = 'application/xhtml+xml'
  }
  const data = new XMLSerializer().serializeToString(doc)
  return { data, type: outType }
}
