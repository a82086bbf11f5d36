// Library commands, the import dialog and the browser fallback list.
import { emptyOutcome, toImportOutcome, toLibraryBook } from './bookView'
import type { LocalStores } from './localStores'
import { isDesktopRuntime, runtime } from './runtime'
import { underlyingMessage, type Shell } from './shell'
import type { BookRecord, ImportBooksResultDto, ImportOutcome, LibraryBook } from './types'

export const BOOK_EXTENSIONS = ['epub', 'pdf', 'mobi', 'azw3']

export function createLibraryService(shell: Shell, local: LocalStores['library']) {
  async function importPaths(paths: string[]): Promise<ImportOutcome> {
    const result = await shell.invoke<ImportBooksResultDto>('library_import_books', { paths })
    return toImportOutcome(result)
  }

  return {
    async listBooks(): Promise<LibraryBook[]> {
      if (!isDesktopRuntime()) return local.listBooks()
      const records = await shell.invoke<BookRecord[]>('library_list_books', {})
      return (records ?? []).map(toLibraryBook)
    },

    async importBooksFromDialog(): Promise<ImportOutcome> {
      if (!isDesktopRuntime()) return emptyOutcome()
      let chosen: string[] | string | null
      try {
        chosen = await runtime.openDialog({
          multiple: true,
          filters: [{ name: 'Books', extensions: BOOK_EXTENSIONS }],
        })
      } catch (err) {
        throw new Error(`Open dialog failed. ${underlyingMessage(err)}`.trim())
      }
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen]
      if (paths.length === 0) return emptyOutcome()
      return importPaths(paths)
    },

    async importBooksFromPaths(paths: unknown[]): Promise<ImportOutcome> {
      if (!isDesktopRuntime()) return emptyOutcome()
      const kept = paths.filter((p): p is string => typeof p === 'string' && p.trim() !== '')
      if (kept.length === 0) return emptyOutcome()
      return importPaths(kept)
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
