// Links in rendered text open outside the app, through the shell's checked opener.
import { runtime } from '../../services/runtime'
import { LINK_SCHEMES } from './sanitize'

/** Handles a click inside rendered text; answers whether it was a link. */
export function handleLinkClick(event: MouseEvent): boolean {
  const target = event.target as Element | null
  const anchor = target?.closest?.('a[href]') as HTMLAnchorElement | null
  if (!anchor) return false
  const href = (anchor.getAttribute('href') ?? '').trim()
  // Nothing in rendered text navigates the app itself (its routes live in the fragment).
  event.preventDefault()
  if (event.type === 'click' && LINK_SCHEMES.test(href)) void runtime.openUrl(href).catch(() => undefined)
  return true
}
