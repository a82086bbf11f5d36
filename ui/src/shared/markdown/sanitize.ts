// The one sanitiser profile for rendered Markdown and diagram SVG. Text shown
// here comes from people and language models and is treated as hostile: no
// script, no style sheet, no form, no frame, and nothing that loads from
// outside; links only to http, https and mailto.
import DOMPurify, { type Config } from 'dompurify'

export const LINK_SCHEMES = /^(?:https?:|mailto:)/i
const RASTER_DATA_URL = /^data:image\/(?:png|jpe?g|gif|webp);base64,[A-Za-z0-9+/=\s]*$/i

const CONFIG: Config = {
  USE_PROFILES: { html: true, svg: true, svgFilters: true },
  ADD_TAGS: ['details', 'summary'],
  ADD_ATTR: ['target', 'rel', 'class', 'style', 'viewBox', 'xmlns', 'id', 'aria-label', 'xlink:href', 'aria-labelledby', 'role', 'open'],
  FORBID_TAGS: [
    'style', 'script', 'form', 'button', 'textarea', 'select', 'option', 'iframe', 'frame', 'frameset',
    'object', 'embed', 'base', 'link', 'meta', 'foreignObject', 'audio', 'video', 'source', 'track',
  ],
  FORBID_ATTR: ['action', 'formaction', 'srcset', 'ping', 'background', 'poster'],
  ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|#)/i,
}

type Purifier = ReturnType<typeof DOMPurify>

// Two purifiers, one answering text and one nodes, each configured once: a
// configuration passed with every call is parsed again on every call.
let toText: Purifier | null = null
let toNodes: Purifier | null = null

function isHtmlAnchor(node: Element): boolean {
  return node.nodeName === 'A' || node.nodeName === 'a'
}

/** Whether a URL attribute value may stay on this element. */
export function urlAllowed(tag: string, attr: string, value: string): boolean {
  const v = value.trim()
  if (attr === 'src') return tag === 'img' && RASTER_DATA_URL.test(v)
  if (tag === 'a') return LINK_SCHEMES.test(v) || v.startsWith('#')
  // SVG references (use, image, gradients) may only point inside the document.
  return v.startsWith('#')
}

// What may load or run from a style value. CSS escapes ("u\72l(") and
// comments could hide a name from this list, so values with a backslash go
// whole and comments are taken out before the check.
const STYLE_LOADS = /url\s*\(|image-set|image\s*\(|cross-fade|element\s*\(|@import|expression\s*\(/i

/** Whether an inline style value may stay. */
export function styleAllowed(value: string): boolean {
  if (value.includes('\\')) return false
  return !STYLE_LOADS.test(value.replace(/\/\*[\s\S]*?(?:\*\/|$)/g, ''))
}

function configured(config: Config): Purifier {
  const p = DOMPurify(window)
  p.setConfig(config)
  p.addHook('uponSanitizeAttribute', (node, data) => {
    const name = data.attrName.toLowerCase()
    const tag = node.nodeName.toLowerCase()
    if (name === 'href' || name === 'xlink:href' || name === 'src') {
      if (!urlAllowed(tag, name, data.attrValue)) data.keepAttr = false
    } else if (name === 'style' && !styleAllowed(data.attrValue)) {
      data.keepAttr = false
    }
  })
  p.addHook('uponSanitizeElement', (node, data) => {
    // Task-list boxes are the only input kept.
    if (data.tagName === 'input' && (node as Element).getAttribute?.('type')?.toLowerCase() !== 'checkbox') {
      node.parentNode?.removeChild(node)
    }
  })
  p.addHook('afterSanitizeAttributes', (node) => {
    if (isHtmlAnchor(node) && node.hasAttribute('href')) {
      node.setAttribute('target', '_blank')
      node.setAttribute('rel', 'noopener noreferrer')
    }
    if (node.nodeName.toLowerCase() === 'input') {
      node.setAttribute('disabled', '')
      node.removeAttribute('name')
    }
  })
  return p
}

export function sanitizeHtml(html: string): string {
  toText ??= configured(CONFIG)
  return toText.sanitize(html) as unknown as string
}

/** The same, as nodes ready to insert (spares parsing the result a second time). */
export function sanitizeToFragment(html: string): DocumentFragment {
  toNodes ??= configured({ ...CONFIG, RETURN_DOM_FRAGMENT: true })
  return toNodes.sanitize(html) as unknown as DocumentFragment
}
