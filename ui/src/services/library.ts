// Library commands, the import dialog and the browser fallback list.
import { emptyOutcome, toImportOutcome, toLibraryBook } from './bookView'
import type { LocalStores } from './localStores'
import { isDesktopRuntime, runtime } from './runtime'
import { underlyingMessage, type Shell } from './shell'
import type { BookRecord, ImportBooksResultDto, ImportOutcome, ImportProgress, LibraryBook } from './types'

export const BOOK_EXTENSIONS = ['epub', 'pdf', 'mobi', 'azw3']
/**
 * The dialog also shows KFX books: the import refuses them, and its result
 * says how to convert them, instead of the dialog hiding them without a word.
 */
const DIALOG_EXTENSIONS = [...BOOK_EXTENSIONS, 'kfx']
export const IMPORT_PROGRESS_EVENT = 'library://import-progress'

export type OnImportProgress = (progress: ImportProgress) => void

interface ImportProgressPayload {
  job_id?: unknown
  stage?: unknown
  message?: unknown
}

/** The first event of each file: its digest begins, or its name is refused. */
const FILE_START_STAGES: unknown[] = ['hash', 'unsupported']

/**
 * Follows the back end's progress events of one import: the first job that
 * starts after the call is this import's; each file it starts counts.
 */
function followImport(total: number, onProgress: OnImportProgress): () => void {
  let job: unknown = null
  let started = 0
  return runtime.listen(IMPORT_PROGRESS_EVENT, (raw) => {
    const p = (raw ?? {}) as ImportProgressPayload
    if (job === null && p.job_id) job = p.job_id
    if (p.job_id !== job || !FILE_START_STAGES.includes(p.stage)) return
    started = Math.min(total, started + 1)
    onProgress({ total, started, title: typeof p.message === 'string' ? p.message : null })
  })
}

export function createLibraryService(shell: Shell, local: LocalStores['library']) {
  async function importPaths(paths: string[], onProgress?: OnImportProgress): Promise<ImportOutcome> {
    const stop = onProgress ? followImport(paths.length, onProgress) : null
    try {
      onProgress?.({ total: paths.length, started: 0, title: null })
      const result = await shell.invoke<ImportBooksResultDto>('library_import_books', { paths })
      return toImportOutcome(result)
    } finally {
      stop?.()
    }
  }

  return {
    async listBooks(): Promise<LibraryBook[]> {
      if (!isDesktopRuntime()) return local.listBooks()
      const records = await shell.invoke<BookRecord[]>('library_list_books', {})
      return (records ?? []).map(toLibraryBook)
    },

    async importBooksFromDialog(onProgress?: OnImportProgress): Promise<ImportOutcome> {
      if (!isDesktopRuntime()) return emptyOutcome()
      let chosen: string[] | string | null
      try {
        chosen = await runtime.openDialog({
          multiple: true,
          filters: [{ name: 'Books', extensions: DIALOG_EXTENSIONS }],
        })
      } catch (err) {
        throw new Error(`Open dialog failed. ${underlyingMessage(err)}`.trim())
      }
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen]
      if (paths.length === 0) return emptyOutcome()
      return importPaths(paths, onProgress)
    },

    async importBooksFromPaths(paths: unknown[], onProgress?: OnImportProgress): Promise<ImportOutcome> {
      if (!isDesktopRuntime()) return emptyOutcome()
      const kept = paths.filter((p): p is string => typeof p === 'string' && p.trim() !== '')
      if (kept.length === 0) return emptyOutcome()
      return importPaths(kept, onProgress)
    },

    async deleteBook(bookId: string): Promise<void> {
      if (!isDesktopRuntime()) return local.deleteBook(bookId)
      await shell.invoke('library_delete_book', { bookId })
    },

    async resetBookProgress(bookId: string): Promise<void> {
      if (!isDesktopRuntime()) {
        return local.update((books) =>
          books.map((b) => {
            if (b.id !== bookId) return b
            const { lastReadAt: _l, completedAt: _c, ...rest } = b
            return { ...rest, progress: 0 }
          }),
        )
      }
      await shell.invoke('library_reset_book_progress', { bookId })
    },

    async updateBookMetadata(bookId: string, meta: { title: string; author?: string | null }): Promise<LibraryBook> {
      const title = meta.title.trim()
      const author = (meta.author ?? '').trim() || null
      if (!isDesktopRuntime()) {
        let updated: LibraryBook | null = null
        await local.update((books) =>
          books.map((b) => (b.id === bookId ? (updated = { ...b, title, author: author ?? '' }) : b)),
        )
        if (!updated) throw new Error('book_not_found')
        return updated
      }
      const record = await shell.invoke<BookRecord>('library_update_book_metadata', { bookId, title, author })
      return toLibraryBook(record)
    },
  }
}
