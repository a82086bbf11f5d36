// The toasts that report an import outcome.
import type { ImportOutcome } from '../services/types'

export interface ToastLine {
  kind: 'info' | 'success' | 'error'
  key: string
  params?: Record<string, unknown>
}

const KNOWN_REASONS = new Set(['drm', 'convert', 'io', 'unsupported'])

export function failureReasonKey(reason: string): string {
  return `library.upload.failure.${KNOWN_REASONS.has(reason) ? reason : 'unknown'}`
}

/** Lines to show, in order; `reason` params hold a catalogue key to translate. */
export function importReport(outcome: ImportOutcome): ToastLine[] {
  const { imported, duplicateCount, failed } = outcome
  if (imported.length === 0 && duplicateCount === 0 && failed.length === 0) {
    return [{ kind: 'info', key: 'library.upload.cancelled' }]
  }
  const lines: ToastLine[] = []
  if (imported.length > 0) lines.push({ kind: 'success', key: 'library.upload.imported', params: { count: imported.length } })
  if (duplicateCount > 0) lines.push({ kind: 'info', key: 'library.upload.duplicate', params: { count: duplicateCount } })
  if (failed.length > 0) {
    lines.push({ kind: 'error', key: 'library.upload.failed', params: { count: failed.length } })
    for (const f of failed.slice(0, 3)) {
      lines.push({ kind: 'error', key: 'library.upload.failedItem', params: { title: f.title, reason: failureReasonKey(f.reason) } })
    }
    if (failed.length > 3) lines.push({ kind: 'info', key: 'library.upload.failedMore', params: { count: failed.length - 3 } })
  }
  return lines
}

/** One book's line in the import result list. */
export interface ImportResultRow {
  title: string
  status: 'imported' | 'duplicate' | 'failed'
  /** For a refused file: the catalogue key of its reason, and the back end's message. */
  reasonKey?: string
  message?: string
}

/** Every book of an import with what became of it: imported, already there, or refused and why. */
export function importResultRows(outcome: ImportOutcome): ImportResultRow[] {
  return [
    ...outcome.imported.map((b): ImportResultRow => ({ title: b.title, status: 'imported' })),
    ...(outcome.duplicateTitles ?? []).map((title): ImportResultRow => ({ title, status: 'duplicate' })),
    ...outcome.failed.map(
      (f): ImportResultRow => ({ title: f.title, status: 'failed', reasonKey: failureReasonKey(f.reason), message: f.message }),
    ),
  ]
}
