// The toasts that report an import outcome.
import type { ImportOutcome } from '../services/types'

export interface ToastLine {
  kind: 'info' | 'success' | 'error'
  key: string
  params?: Record<string, unknown>
}

const KNOWN_REASONS = new Set(['drm', 'convert', 'io', 'unsupported', 'damaged'])

/**
 * The catalogue key of a refused file's reason. A KFX book, refused for its
 * format, is told how it can still be read: converted to EPUB first.
 */
export function failureReasonKey(reason: string, message = ''): string {
  if (reason === 'unsupported' && isKfxRefusal(message)) return 'library.upload.failure.kfx'
  return `library.upload.failure.${KNOWN_REASONS.has(reason) ? reason : 'unknown'}`
}

const isKfxRefusal = (message: string) => message.trim().toLowerCase() === 'unsupported format: .kfx'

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
      lines.push({ kind: 'error', key: 'library.upload.failedItem', params: { title: f.title, reason: failureReasonKey(f.reason, f.message) } })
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
      (f): ImportResultRow => ({
        title: f.title,
        status: 'failed',
        reasonKey: failureReasonKey(f.reason, f.message),
        // The KFX text says all there is; the refusal's own words would only repeat the format.
        message: isKfxRefusal(f.message) ? undefined : f.message,
      }),
    ),
  ]
}
