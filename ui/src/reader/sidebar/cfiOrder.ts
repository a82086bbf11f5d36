// Book order of two EPUB CFIs through the reading engine's CFI support; texts
// that it cannot read as CFIs are compared as texts.
import { compare, isCFI } from 'foliate-js/epubcfi.js'

export function compareCfi(a: string, b: string): number {
  if (isCFI.test(a) && isCFI.test(b)) {
    try {
      const r = Number(compare(a, b))
      if (Number.isFinite(r)) return Math.sign(r)
    } catch {
      /* unreadable: text order below */
    }
  }
  return a < b ? -1 : a > b ? 1 : 0
}
