// Book documents never run script. The EPUB engine's renderers put every
// section document into an iframe and ask for `allow-same-origin allow-scripts`;
// same-origin lets the reader lay out and annotate the document, scripts would
// let the book reach the application (and its command bridge) through the
// parent frame. In a browser this guard takes `allow-scripts` out of every
// sandbox the page gives an iframe, so a book frame ends up as
// `sandbox="allow-same-origin"`. The application itself has no frame that
// needs script.
//
// The desktop shell's engine does not deliver the page's own event listeners
// into a frame that may not run script, so selections, clicks and keys in a
// book page would go unheard. There the frames keep `allow-scripts` and the
// shell's content policy, which the blob: section documents inherit (no
// inline script, no event-handler attributes, no javascript: or blob:
// scripts), and the policy each book document carries (bookDocument.ts) stop
// every script a book carries; the shell also refuses the app's own scripts
// and pages inside sub-frames.

import { runtimeMode } from '../../runtime'

export const BOOK_FRAME_SANDBOX = 'allow-same-origin'

/** Whether book frames keep `allow-scripts`, with the shell's inherited policy stopping book scripts. */
export function framesRelyOnPolicy(): boolean {
  return runtimeMode() === 'desktop'
}

/** The sandbox tokens with `allow-scripts` removed. */
export function withoutScripts(value: string): string {
  return String(value)
    .split(/\s+/)
    .filter((t) => t !== '' && t.toLowerCase() !== 'allow-scripts')
    .join(' ')
}

let installed = false

/** Installs the guard once; idempotent. */
export function installFrameSandboxGuard(): void {
  if (installed || typeof HTMLIFrameElement === 'undefined') return
  installed = true
  const proto = HTMLIFrameElement.prototype
  const setAttribute = proto.setAttribute
  proto.setAttribute = function (this: HTMLIFrameElement, name: string, value: string) {
    const v = String(name).toLowerCase() === 'sandbox' && !framesRelyOnPolicy() ? withoutScripts(value) : value
    return setAttribute.call(this, name, v)
  }
  const setAttributeNS = proto.setAttributeNS
  proto.setAttributeNS = function (this: HTMLIFrameElement, ns: string | null, name: string, value: string) {
    const v = String(name).toLowerCase() === 'sandbox' && !framesRelyOnPolicy() ? withoutScripts(value) : value
    return setAttributeNS.call(this, ns, name, v)
  }
}

/** Whether the frame holding `doc` may show a book: sandboxed, and without script unless the shell's policy stops it. */
export function isBookFrameSafe(doc: Document): boolean {
  const frame = doc.defaultView?.frameElement
  if (!frame || frame.tagName !== 'IFRAME' || frame.getAttribute('sandbox') === null) return false
  return framesRelyOnPolicy() || isScriptlessFrame(doc)
}

/** Whether the frame holding `doc` is sandboxed without script. */
export function isScriptlessFrame(doc: Document): boolean {
  const frame = doc.defaultView?.frameElement
  if (!frame || frame.tagName !== 'IFRAME') return false
  const sandbox = frame.getAttribute('sandbox')
  if (sandbox === null) return false
  return !sandbox.split(/\s+/).some((t) => t.toLowerCase() === 'allow-scripts')
}
