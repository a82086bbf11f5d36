// The place a reader address asks to open at: `cfi` for a flowing book,
// `page` (from 1) for a PDF. Each distinct target is followed once; the key
// tells a new target from the one already followed.
import type { LocationQuery } from 'vue-router'
import type { ReaderFormat, ReaderLocator } from '../services/reader/types'

export interface AddressJump {
  key: string
  locator: ReaderLocator
}

export function addressJump(bookId: string, format: ReaderFormat, query: LocationQuery): AddressJump | null {
  if (format === 'pdf') {
    const raw = query.page
    const n = typeof raw === 'string' && raw.trim() ? Number(raw) : NaN
    if (!(Number.isFinite(n) && n > 0)) return null
    const page = Math.trunc(n)
    return { key: `${bookId}|pdf|${page}`, locator: { v: 1, format: 'pdf', payload: { page } } }
  }
  const raw = query.cfi
  if (typeof raw !== 'string' || !raw.trim()) return null
  const cfi = raw.trim()
  return { key: `${bookId}|epub|${cfi}`, locator: { v: 1, format: 'epub', payload: { cfi } } }
}
