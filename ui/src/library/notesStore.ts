// The notes wall's cache: each book's annotations as last fetched, and the
// chapter labels read from each book's table of contents.
import { defineStore } from 'pinia'
import { markRaw } from 'vue'
import { services } from '../services'
import type { AnnotationDto } from '../services/types'
import { readBookToc, type TocBook } from './bookToc'
import type { NotesSortKey, NotesTab } from './notesRules'
import { buildTocLabels, pdfChapterLabel, tocLabel, type TocLabels } from './tocLabels'

const inFlight = new Map<string, Promise<AnnotationDto[]>>()

export const useNotesStore = defineStore('notes', {
  state: () => ({
    activeTab: 'thoughts' as NotesTab,
    sortKey: 'bookTitleAsc' as NotesSortKey,
    annotationsByBookId: {} as Record<string, AnnotationDto[]>,
    loadingBookIds: {} as Record<string, true>,
    tocLabels: {} as Record<string, TocLabels>,
    tocLoading: {} as Record<string, true>,
  }),
  actions: {
    getAnnotations(bookId: string): AnnotationDto[] {
      return this.annotationsByBookId[bookId] ?? []
    },
    isLoading(bookId: string): boolean {
      return !!this.loadingBookIds[bookId]
    },
    async fetchAnnotations(bookId: string, { force = false }: { force?: boolean } = {}): Promise<AnnotationDto[]> {
      if (!force && this.annotationsByBookId[bookId]) return this.annotationsByBookId[bookId]
      const running = inFlight.get(bookId)
      if (running) return running
      this.loadingBookIds[bookId] = true
      const task = services.reader
        .listAnnotations(bookId)
        .then((list) => {
          // The wall only reads these records; keeping them plain saves a proxy per card.
          const kept = markRaw(list.filter((a) => a.deletedAt === null || a.deletedAt === undefined))
          this.annotationsByBookId[bookId] = kept
          return kept
        })
        .finally(() => {
          inFlight.delete(bookId)
          delete this.loadingBookIds[bookId]
        })
      inFlight.set(bookId, task)
      return task
    },
    refreshAnnotations(bookId: string) {
      return this.fetchAnnotations(bookId, { force: true })
    },
    async ensureTocLoaded(book: TocBook) {
      if (this.tocLabels[book.id] || this.tocLoading[book.id]) return
      this.tocLoading[book.id] = true
      try {
        const entries = await readBookToc(book, 'tolvanNotesToc')
        // A book that could not be read stores nothing, so a later call tries again.
        if (entries) this.tocLabels[book.id] = markRaw(buildTocLabels(entries))
      } catch {
        /* a later call tries again */
      } finally {
        delete this.tocLoading[book.id]
      }
    },
    getTocLabel(bookId: string, chapterKey: string | null) {
      return tocLabel(this.tocLabels[bookId], chapterKey)
    },
    getPdfChapterLabel(bookId: string, chapterKey: string | null) {
      return pdfChapterLabel(this.tocLabels[bookId], chapterKey)
    },
    dropFromCache(bookId: string, ids: Iterable<string>) {
      const gone = new Set(ids)
      const list = this.annotationsByBookId[bookId]
      if (!list || gone.size === 0) return
      this.annotationsByBookId[bookId] = markRaw(list.filter((a) => !gone.has(a.id)))
    },
    async deleteAnnotation(bookId: string, annotationId: string) {
      await services.reader.softDeleteAnnotation({ annotationId })
      this.dropFromCache(bookId, [annotationId])
    },
    /**
     * Deletes one after another. Those already deleted leave the cache even
     * when a later one fails; the failure then reaches the caller.
     */
    async deleteAnnotations(bookId: string, ids: string[]) {
      const done: string[] = []
      try {
        for (const id of ids) {
          if (!id || !id.trim()) continue
          await services.reader.softDeleteAnnotation({ annotationId: id })
          done.push(id)
        }
      } finally {
        this.dropFromCache(bookId, done)
      }
    },
    clearBook(bookId: string) {
      delete this.annotationsByBookId[bookId]
      delete this.tocLabels[bookId]
      inFlight.delete(bookId)
    },
  },
})

export const useReaderSettingsStore = defineStore('readerSettings', {
  state: () => ({
    palette: [] as { slot: number; highlightBgHex8: string; underlineHex6: string; updatedAt: number }[],
    loading: false,
    ready: false,
  }),
  actions: {
    async load() {
      if (this.loading) return
      this.loading = true
      try {
        this.palette = await services.reader.getHighlightPalette()
        this.ready = true
      } catch {
        /* cards fall back to a neutral colour */
      } finally {
        this.loading = false
      }
    },
  },
})
