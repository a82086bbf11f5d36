// The surface of floating panels: frosted white, lighter on macOS.
export function overlaySurface(): { class: string; style: Record<string, string> } {
  const nav = typeof navigator === 'undefined' ? null : navigator
  const isMac = !!nav && /mac/i.test(`${nav.platform} ${nav.userAgent}`)
  if (isMac) return { class: 'overlay-surface overlay-surface--mac', style: {} }
  return { class: 'overlay-surface', style: { background: 'rgba(255, 255, 255, 0.92)' } }
}
