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
    /** Sets the status (and the progress when given) of the stored or default state, in call order. */
    updateStatus(bookId: string, status: VectorIndexStatus, progress?: number, error: string | null = null) {
      return local.update(bookId, (current) => {
        const base = current ?? defaultVectorState(bookId)
        return {
          ...base,
          status,
          progress: typeof progress === 'number' ? progress : base.progress,
          updatedAt: Date.now(),
          error: error ?? null,
        }
      })
    },
  }
}
