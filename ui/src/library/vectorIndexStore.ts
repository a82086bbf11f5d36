// The per-book vectorisation states that the library's dots show.
import { defineStore } from 'pinia'
import { services } from '../services'
import type { LibraryBook, VectorIndexStatus, VectorIndexUiState } from '../services/types'

export const useVectorIndexStore = defineStore('vectorIndex', {
  state: () => ({ states: {} as Record<string, VectorIndexUiState> }),
  actions: {
    async loadAll() {
      try {
        this.states = { ...(await services.vectorIndex.listStates()) }
      } catch {
        /* dots fall back to the back end's columns */
      }
    },
    stateFor(book: LibraryBook): VectorIndexUiState | null {
      const own = this.states[book.id]
      if (own) return own
      if (!book.vectorIndexStatus) return null
      return {
        bookId: book.id,
        status: book.vectorIndexStatus as VectorIndexStatus,
        progress: book.vectorIndexProgress ?? 0,
        updatedAt: Date.now(),
        error: null,
      }
    },
    async clear(bookId: string) {
      delete this.states[bookId]
      await services.vectorIndex.deleteState(bookId)
    },
    /** Builds the book's semantic index; the indexer arrives with the embedding client. */
    async startVectorize(_book: { id: string; format: string }): Promise<{ skippedCount: number }> {
      throw new Error('')
    },
  },
})
