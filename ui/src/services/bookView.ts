// Turns the back end's book record into the front end's view of a book.
import { runtime } from './runtime'
import type { BookRecord, ImportBooksResultDto, ImportOutcome, LibraryBook } from './types'

const iso = (ms: number | null | undefined) => (typeof ms === 'number' ? new Date(ms).toISOString() : undefined)

export function toLibraryBook(r: BookRecord): LibraryBook {
  const book: LibraryBook = {
    id: r.id,
    title: r.title,
    author: r.author ?? '',
    format: r.format,
    progress: typeof r.progress === 'number' ? Math.round(r.progress) : 0,
  }
  const lastReadAt = iso(r.lastOpenedAt)
  if (lastReadAt) book.lastReadAt = lastReadAt
  const completedAt = iso(r.completedAt)
  if (completedAt) book.completedAt = completedAt
  if (r.coverUrl) {
    const url = runtime.assetUrl(r.coverUrl)
    book.coverImg = `${url}${url.includes('?') ? '&' : '?'}v=${r.updatedAt}`
  }
  if (r.vectorIndexStatus) book.vectorIndexStatus = r.vectorIndexStatus
  if (typeof r.vectorIndexProgress === 'number') {
    book.vectorIndexProgress = Math.min(100, Math.max(0, Math.round(r.vectorIndexProgress)))
  }
  const vectorAt = iso(r.vectorIndexUpdatedAt)
  if (vectorAt) book.vectorIndexUpdatedAt = vectorAt
  return book
}

export const emptyOutcome = (): ImportOutcome => ({ imported: [], duplicateCount: 0, failed: [] })

export function toImportOutcome(result: ImportBooksResultDto | null | undefined): ImportOutcome {
  return {
    imported: (result?.accepted ?? []).map((a) => toLibraryBook(a.book)),
    duplicateCount: result?.duplicates?.length ?? 0,
    failed: Array.isArray(result?.failed) ? result.failed : [],
    duplicateTitles: (result?.duplicates ?? []).map((d) => d.title),
  }
}
