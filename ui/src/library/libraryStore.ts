// The library's UI state: the book list, the sort key and their derivations.
import { defineStore } from 'pinia'
import { toRaw } from 'vue'
import { services } from '../services'
import type { ImportOutcome, ImportProgress, LibraryBook } from '../services/types'
import { currentLocale } from '../shared/i18n'
import { useNotesStore } from './notesStore'
import { finishedOrder, sortBooks, type SortKey } from './bookRules'
import { enqueueFullTextIndex } from '../indexing/fullTextQueue'
import { importResultRows, type ImportResultRow } from './importReport'
import { useVectorIndexStore } from '../indexing/vectorIndexStore'

export const useLibraryStore = defineStore('library', {
  state: () => ({
    books: [] as LibraryBook[],
    sortKey: 'recent' as SortKey,
    ready: false,
    loading: false,
    /** The import under way, or null. */
    importing: null as ImportProgress | null,
    /** What became of each book of the last import, until dismissed. */
    importResults: [] as ImportResultRow[],
    /** Books deleted from the screens whose deletion still waits out its undo time: not listed. */
    pendingDeletes: [] as string[],
  }),
  // The list is replaced whole on every change, never edited in place, so the
  // orderings read the plain array: no reactive tracking of a thousand books.
  getters: {
    sortedBooks: (s) => sortBooks(toRaw(s.books), s.sortKey, currentLocale()),
    finishedBooks: (s) => finishedOrder(toRaw(s.books)),
  },
  actions: {
    async load({ clear = false }: { clear?: boolean } = {}) {
      if (this.loading) return
      this.loading = true
      if (clear) this.books = []
      try {
        const listed = await services.library.listBooks()
        this.books = listed.filter((b) => !this.pendingDeletes.includes(b.id))
      } catch {
        this.books = []
      } finally {
        this.ready = true
        this.loading = false
      }
    },
    async afterImport(outcome: ImportOutcome): Promise<ImportOutcome> {
      if (outcome.imported.length > 0 || outcome.duplicateCount > 0) {
        enqueueFullTextIndex(outcome.imported)
        await this.load()
      }
      return outcome
    },
    async importBooks() {
      return this.tracked((onProgress) => services.library.importBooksFromDialog(onProgress))
    },
    async importBooksFromPaths(paths: string[]) {
      return this.tracked((onProgress) => services.library.importBooksFromPaths(paths, onProgress))
    },
    /**
     * Runs one import, shown as under way from the moment its files are known
     * (after the file dialog) until its books are listed.
     */
    async tracked(run: (onProgress: (p: ImportProgress) => void) => Promise<ImportOutcome>): Promise<ImportOutcome> {
      try {
        const outcome = await this.afterImport(await run((p) => (this.importing = p)))
        this.importResults = importResultRows(outcome)
        return outcome
      } finally {
        this.importing = null
      }
    },
    dismissImportResults() {
      this.importResults = []
    },
    setSortKey(key: SortKey) {
      this.sortKey = key
    },
    /**
     * Takes the book off the list at once and deletes it with its notes,
     * position and indexes once `delayMs` has passed, unless `undo` is called
     * first, which lists it again untouched. `settled` ends true once it is
     * deleted, false once undone, and fails when the deletion fails (the
     * book is listed again).
     */
    deleteBookAfter(bookId: string, delayMs: number): { undo: () => void; settled: Promise<boolean> } {
      this.pendingDeletes = [...this.pendingDeletes, bookId]
      this.books = this.books.filter((b) => b.id !== bookId)
      let undo = () => {}
      const settled = new Promise<boolean>((resolve, reject) => {
        let waiting = true
        const timer = setTimeout(() => {
          waiting = false
          this.deleteBook(bookId).then(() => resolve(true), reject)
        }, delayMs)
        undo = () => {
          if (!waiting) return
          waiting = false
          clearTimeout(timer)
          this.pendingDeletes = this.pendingDeletes.filter((id) => id !== bookId)
          void this.load()
          resolve(false)
        }
      })
      return { undo, settled }
    },
    async deleteBook(bookId: string) {
      this.books = this.books.filter((b) => b.id !== bookId)
      try {
        await services.library.deleteBook(bookId)
      } catch (err) {
        this.pendingDeletes = this.pendingDeletes.filter((id) => id !== bookId)
        await this.load()
        throw err
      }
      this.pendingDeletes = this.pendingDeletes.filter((id) => id !== bookId)
      useNotesStore().clearBook(bookId)
      await useVectorIndexStore()
        .clear(bookId)
        .catch(() => undefined)
      await this.load()
    },
    async resetBookProgress(bookId: string) {
      await services.library.resetBookProgress(bookId)
      await this.load()
    },
    async updateBookMetadata(bookId: string, meta: { title: string; author: string }) {
      const previous = this.books
      const title = meta.title.trim()
      const author = meta.author.trim()
      this.books = previous.map((b) => (b.id === bookId ? { ...b, title, author } : b))
      try {
        const updated = await services.library.updateBookMetadata(bookId, { title, author })
        this.books = this.books.map((b) => (b.id === bookId ? updated : b))
        enqueueFullTextIndex([{ id: updated.id, format: updated.format, title: updated.title }])
        return updated
      } catch (err) {
        this.books = previous
        throw err
      }
    },
  },
})
