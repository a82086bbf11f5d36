import { fromRange, joinIndir } from 'foliate-js/epubcfi.js'
import { describe, expect, it } from 'vitest'
import { contentsCfiOf } from '../../src/services/reader/epub/contentsCfi'

// Section documents with the shapes that change a CFI: ids that need escaping,
// text before the first and after the last element, adjacent elements,
// comments and processing instructions between text, CDATA, empty elements,
// and runs of several text nodes (made below).
const XHTML = `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head>
<body id="b[1]">lead text<p id="p(1)">First, with <em>emphasis</em> and a tail.</p><p/><p>Second</p><!-- note -->between<?pi x?>more
<div><blockquote id="q;=^"><p>Quoted <![CDATA[raw & text]]> here</p></blockquote>tail words</div><h2>Last</h2>after</body></html>`

function documents(): Document[] {
  const xhtml = new DOMParser().parseFromString(XHTML, 'application/xhtml+xml')
  const html = new DOMParser().parseFromString('<p>One</p><p>Two <b>bold</b></p><ul><li>a</li><li id="x">b</li></ul>', 'text/html')
  // Runs of adjacent text nodes, as scripts or editors leave them.
  const p = html.querySelector('li#x')!
  p.append(html.createTextNode(' second'), html.createTextNode(' third'))
  p.prepend(html.createTextNode('zero '))
  const flat = new DOMParser().parseFromString(`<div>${Array.from({ length: 120 }, (_, i) => `<p>Paragraph ${i}</p>`).join('\n')}</div>`, 'text/html')
  return [xhtml, html, flat]
}

function* nodesOf(doc: Document): Generator<Node> {
  const walker = doc.createTreeWalker(doc.body ?? doc.documentElement, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT | NodeFilter.SHOW_CDATA_SECTION)
  for (let n = walker.nextNode(); n; n = walker.nextNode()) yield n
}

describe('CFIs of whole nodes', () => {
  it('are the reading engine’s CFIs of ranges over the same nodes', () => {
    let compared = 0
    for (const base of ['epubcfi(/6/4[chap01])', '/6/14']) {
      for (const doc of documents()) {
        const locate = contentsCfiOf(base)
        for (const node of nodesOf(doc)) {
          const range = doc.createRange()
          range.selectNodeContents(node)
          expect(locate(node), node.textContent ?? '').toBe(joinIndir(base, fromRange(range)))
          compared++
        }
      }
    }
    expect(compared).toBeGreaterThan(300)
  })

  it('answers null for a node outside the document tree', () => {
    const doc = documents()[1]
    expect(contentsCfiOf('/6/2')(doc.createElement('p'))).toBeNull()
  })
})
