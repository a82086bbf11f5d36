import { describe, expect, it } from 'vitest'
import { BOOK_DOCUMENT_POLICY, secureBookDocument } from '../../src/services/reader/epub/bookDocument'

const XHTML = 'application/xhtml+xml'
const NS = 'xmlns="http://www.w3.org/1999/xhtml"'
const OUT = 'http://127.0.0.1:9/beacon'
const HINTS = ['prefetch', 'preload', 'preconnect', 'dns-prefetch', 'prerender', 'modulepreload']
const hintLinks = HINTS.map((rel) => `<link rel="${rel}" href="${OUT}/${rel}"/>`).join('')

/** The secured document parsed back as the browser will read it. */
function secured(markup: string, type: string, page = true) {
  const out = secureBookDocument(markup, type, page)
  return { ...out, doc: new DOMParser().parseFromString(out.data, out.type as DOMParserSupportedType) }
}

/** The policy is the first node of the head, and the head the first node of the root. */
function policyFirst(doc: Document): boolean {
  const root = doc.documentElement
  const head = root.firstChild as Element | null
  const meta = head?.firstChild as Element | null
  return (
    head?.localName === 'head' &&
    meta?.localName === 'meta' &&
    meta.getAttribute('http-equiv') === 'Content-Security-Policy' &&
    meta.getAttribute('content') === BOOK_DOCUMENT_POLICY
  )
}

// happy-dom acts on the hostile links of the input documents; keep it off the network.
type Settings = { disableJavaScriptFileLoading: boolean; disableCSSFileLoading: boolean; handleDisabledFileLoadingAsSuccess: boolean; fetch: { interceptor: unknown } }
const settings = (window as unknown as { happyDOM?: { settings: Settings } }).happyDOM?.settings
if (settings) {
  Object.assign(settings, { disableJavaScriptFileLoading: true, disableCSSFileLoading: true, handleDisabledFileLoadingAsSuccess: true })
  settings.fetch.interceptor = { beforeAsyncRequest: async () => new Response('', { status: 200 }) }
}

describe('book documents', () => {
  const pages: [string, string, string][] = [
    ['a chapter without a head', XHTML, `<html ${NS}><body>${hintLinks}<p>x</p></body></html>`],
    ['a head in a comment before the real one', XHTML, `<!--<head>--><html ${NS}><head>${hintLinks}<title>t</title></head><body/></html>`],
    ['a link before the head', XHTML, `<html ${NS}><link rel="PreLoad stylesheet" href="${OUT}/x.css"/><head><title>t</title></head><body/></html>`],
    ['an HTML chapter without a head', 'text/html', `<!--<head>--><p>x</p>${hintLinks}`],
    ['an XHTML chapter that is not well-formed', XHTML, `<html ${NS}><body>${hintLinks}<p>x</body></html>`],
    ['an outside style sheet instruction', XHTML, `<?xml-stylesheet href="${OUT}/s.css"?><html ${NS}><body/></html>`],
    ['a transform instruction', XHTML, `<?xml-stylesheet type="text/xsl" href="blob:x/t.xsl"?><html ${NS}><body/></html>`],
  ]

  it.each(pages)('%s gets the policy first and loses its resource hints', (_, type, markup) => {
    const { doc } = secured(markup, type)
    expect(policyFirst(doc)).toBe(true)
    expect(doc.querySelectorAll('link').length).toBe(0)
    expect(doc.childNodes.length === 0 || [...doc.childNodes].every((n) => n.nodeType !== Node.PROCESSING_INSTRUCTION_NODE)).toBe(true)
  })

  it('keeps the book text, its own style sheets and in-book style sheet instructions', () => {
    const markup = `<?xml-stylesheet href="blob:x/1"?><html ${NS}><head><link rel="stylesheet" href="blob:x/2"/></head><body><p id="p">words</p></body></html>`
    const { doc, type, data } = secured(markup, XHTML)
    expect(type).toBe(XHTML)
    expect(data.startsWith('<?xml-stylesheet href="blob:x/1"?>')).toBe(true)
    expect(doc.querySelector('link')?.getAttribute('href')).toBe('blob:x/2')
    expect(doc.getElementById('p')?.textContent).toBe('words')
  })

  it('removes refresh redirects', () => {
    const { doc } = secured(`<html ${NS}><head><meta http-equiv=" Refresh " content="0; url=${OUT}"/></head><body/></html>`, XHTML)
    expect(doc.querySelectorAll('meta').length).toBe(1)
  })

  it('shows an SVG page inside an XHTML page with the policy, sized by its view box', () => {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 600 800"><image href="${OUT}/i.png"/><text>words</text></svg>`
    const { doc, type } = secured(svg, 'image/svg+xml')
    expect(type).toBe(XHTML)
    expect(policyFirst(doc)).toBe(true)
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe('width=600, height=800')
    expect(doc.querySelector('body > svg text')?.textContent).toBe('words')
  })

  it('leaves an SVG picture an SVG document', () => {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>`
    const { type, doc } = secured(svg, 'image/svg+xml', false)
    expect(type).toBe('image/svg+xml')
    expect(doc.documentElement.localName).toBe('svg')
  })
})
