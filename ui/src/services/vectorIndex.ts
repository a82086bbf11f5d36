// Per-book vectorisation state kept in the settings store.
import type { LocalStores } from './localStores'
import type { VectorIndexStatus, VectorIndexUiState } from './types'

export function defaultVectorState(bookId: string): VectorIndexUiState {
  return { bookId, status: 'not_started', progress: 0, updatedAt: Date.now(), error: null }
}

export function createVectorIndexService(local: LocalStores['vectorIndex']) {
  return {
    async getState(bookId: string): Promise<VectorIndexUiState> {
      return (await local.getState(bookId)) ?? defaultVectorState(bookId)
    },
    listStates: () => local.getAll(),
    setState: (bookId: string, state: VectorIndexUiState) => local.setState(bookId, state),
    deleteState: (bookId: string) => local.deleteState(bookId),
    async updateStatus(bookId: string, status: VectorIndexStatus, progress?: number, error: string | null = null) {
      const current = (await local.getState(bookId)) ?? defaultVectorState(bookId)
      const next: VectorIndexUiState = {
        ...current,
        status,
        progress: typeof progress === 'number' ? progress : current.progress,
        updatedAt: Date.now(),
        error: error ?? null,
      }
      await local.setState(bookId, next)
      return next
    },
  }
}
