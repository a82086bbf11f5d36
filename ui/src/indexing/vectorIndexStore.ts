// The per-book vectorisation states that the library's dots show, and the
// vectorisation runs started from this window.
import { defineStore } from 'pinia'
import { isDesktopRuntime, services } from '../services'
import type { EndpointSettings } from '../services/settingsRecord'
import { embeddingModelOf } from '../services/assistant/vectorEmbedding'
import type { LibraryBook, VectorIndexStatus, VectorIndexUiState } from '../services/types'
import { usageEvents } from '../shared/analyticsEvents'
import { useSettingsStore } from '../shared/settingsStore'
import { buildVectorIndex, type BuildDeps, type BuildProgress, type BuildResult } from './vectorBuild'
import type { VectorChunk } from './vectorChunking'

export const ERR_ENDPOINT_NOT_CONFIGURED = 'vector_endpoint_not_configured'

const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''

const message = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : String(err ?? ''))

// The hidden-reader extractions load the reading engines, so they are fetched on first use.
async function extract(bookId: string, format: 'epub' | 'pdf', onChunks?: (chunks: VectorChunk[]) => void): Promise<VectorChunk[]> {
  if (format === 'pdf') return (await import('./vectorPdfChunks')).extractVectorPdfChunks(bookId, onChunks)
  return (await import('./vectorEpubChunks')).extractVectorEpubChunks(bookId, onChunks)
}

/** What a build needs from the window: the engines, the embedding client, the commands. */
export function windowBuildDeps(endpoint: EndpointSettings): BuildDeps {
  return {
    isDesktop: isDesktopRuntime,
    model: embeddingModelOf(endpoint),
    extract,
    embed: (inputs) => services.vectorEmbedding.embedBatch({ inputs, endpoint }),
    invoke: (cmd, args) => services.shell.invoke(cmd, args),
    onSkipped: () => usageEvents.vectorEmbedSkipped(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  }
}

/** The settings store once loaded (a load already running elsewhere is waited for). */
async function loadedSettings() {
  const settings = useSettingsStore()
  if (!settings.ready) await settings.load()
  return settings
}

/** The state a build's progress report moves the book to, if any. */
export function progressStep(p: BuildProgress): { status: VectorIndexStatus; progress: number } | null {
  if (p.stage === 'chunking') return { status: 'running', progress: 10 }
  if (p.stage === 'embedding' && p.total > 0) return { status: 'running', progress: 20 + Math.round((60 * p.completed) / p.total) }
  if (p.stage === 'upload') return { status: 'running', progress: 90 }
  return null
}

export const useVectorIndexStore = defineStore('vectorIndex', {
  state: () => ({
    states: {} as Record<string, VectorIndexUiState>,
    /** Books whose vectorisation runs in this window. */
    running: {} as Record<string, true>,
  }),
  actions: {
    async loadAll() {
      try {
        this.states = { ...(await services.vectorIndex.listStates()) }
      } catch {
        /* dots fall back to the back end's columns */
      }
    },
    /** The dot's state: this store's, else one made from the book's back-end columns. */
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
    async getState(bookId: string): Promise<VectorIndexUiState> {
      const cached = this.states[bookId]
      if (cached) return cached
      const state = await services.vectorIndex.getState(bookId)
      this.states[bookId] = { ...state }
      return state
    },
    async setState(state: VectorIndexUiState) {
      this.states[state.bookId] = { ...state }
      await services.vectorIndex.setState(state.bookId, state)
    },
    async updateStatus(bookId: string, status: VectorIndexStatus, progress?: number, error?: string | null) {
      const next = await services.vectorIndex.updateStatus(bookId, status, progress, error ?? null)
      this.states[bookId] = { ...next }
      return next
    },
    async clear(bookId: string) {
      delete this.states[bookId]
      delete this.running[bookId]
      await services.vectorIndex.deleteState(bookId)
    },
    /**
     * Builds the book's vector index and answers the build result; answers
     * nothing when the book's vectorisation already runs in this window.
     */
    async startVectorize(
      book: { id: string; format?: string | null },
      deps: (endpoint: EndpointSettings) => BuildDeps = windowBuildDeps,
    ): Promise<BuildResult | undefined> {
      const bookId = book.id
      if (this.running[bookId]) return undefined
      // Marked at once, so that a second start while the settings load is refused too.
      this.running[bookId] = true
      let reached = 0
      try {
        const settings = await loadedSettings()
        const endpoint = settings.vectorEndpoint
        if (!endpoint || !nonBlank(endpoint.baseUrl) || !nonBlank(endpoint.model)) {
          const current = await this.getState(bookId)
          reached = current.progress
          throw new Error(ERR_ENDPOINT_NOT_CONFIGURED)
        }
        reached = 5
        void this.updateStatus(bookId, 'queued', 5).catch(() => undefined)
        const result = await buildVectorIndex(book, deps(endpoint), (p) => {
          const step = progressStep(p)
          if (!step) return
          reached = step.progress
          void this.updateStatus(bookId, step.status, step.progress).catch(() => undefined)
        })
        await this.updateStatus(bookId, 'ready', 100).catch(() => {
          // The index is built even when the state could not be stored.
          this.states[bookId] = { bookId, status: 'ready', progress: 100, updatedAt: Date.now(), error: null }
        })
        return result
      } catch (err) {
        await this.updateStatus(bookId, 'failed', reached, message(err)).catch(() => undefined)
        throw err
      } finally {
        delete this.running[bookId]
      }
    },
  },
})
