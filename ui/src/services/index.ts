// The service layer: the one object through which screens and stores reach
// the back end, the local settings and the outside services.
import { createAiChatService } from './aiChat'
import { createAnalyticsService } from './analytics'
import { createAppService } from './app'
import { createLibraryService } from './library'
import { createLocalStores, type LocalStores } from './localStores'
import { createReaderService } from './reader'
import { createSearchService, createVectorSearchService } from './search'
import { createShell } from './shell'
import { createMilestonesService, createReadingStatsService, createRoamService } from './stats'
import { createVectorIndexService } from './vectorIndex'
import { createSignedFetch, type FetchLike } from './assistant/clientSignature'
import { createHostedClient } from './assistant/hostedClient'
import { createVectorEmbeddingService } from './assistant/vectorEmbedding'
import type { ReaderToolDeps } from './assistant/tools/readerTools'
import type { AssistantParts, AssistantServices } from './assistants'
import { buildConfig } from './buildConfig'

import { runtime } from './runtime'
import { newRunId } from './assistant/agent/types'

export { isDesktopRuntime } from './runtime'
export { dayKey, dayStartMs, addDays, currentYear, yearRange, weekStart } from './days'


export function createServiceLayer(localStores: LocalStores) {
  const shell = createShell()
  const zinth = createHostedClient({ records: localStores.zinth })
  const analytics = createAnalyticsService(localStores.analytics)
  const platformFetch: FetchLike | null = typeof fetch === 'function' ? (input, init) => fetch(input, init) : null
  const signedFetch = platformFetch ? createSignedFetch({ getFingerprint: () => zinth.ensureDeviceId(), fetch: platformFetch }) : null
  const track = (name: string, payload: Record<string, unknown>) => void analytics.track(name, payload).catch(() => undefined)
  const vectorEmbedding = createVectorEmbeddingService({
    fetch: platformFetch ?? (() => Promise.reject(new Error('global_fetch_unavailable'))),
    signedFetch,
    getAiToken: (serviceBase, scope) => zinth.ensureAiToken(serviceBase, scope),
    track,
  })
  const library = createLibraryService(shell, localStores.library)
  const reader = createReaderService(shell)
  const vectorSearch = createVectorSearchService(shell)
  const aiChat = createAiChatService(shell)
  const readingStats = createReadingStatsService(shell)
  const readerToolDeps = (): ReaderToolDeps => ({
      listBooks: () => library.listBooks(),
      getBookOpenUrl: (bookId) => reader.getBookOpenUrl(bookId),
      createEpubEngine: () => reader.createEpubEngine(),
      createPdfEngine: () => reader.createPdfEngine(),
      createAnnotation: (a) => reader.createAnnotation(a as never),
      getIndexState: (bookId) => vectorSearch.getIndexState(bookId),
      queryBook: (a) => vectorSearch.queryBook(a),
      embedBatch: (a) => vectorEmbedding.embedBatch(a),
      listSessions: (a) => aiChat.listSessions(a),
      getSession: (id) => aiChat.getSession(id),
    })
  const assistantParts: AssistantParts = {
    buildAiBase: buildConfig.AI_API_BASE,
    summaries: localStores.conversationSummary,
    agent: {
      fetch: platformFetch,
      signedFetch,
      track,
      engineHost: {
        invoke: (cmd, args) => runtime.invoke(cmd, args),
        listen: (event, cb) => runtime.listen(event, cb),
        eventsReady: () => runtime.eventsReady(),
        newRunId,
      },
      context: {
        ensureAiToken: (serviceBase, scope) => zinth.ensureAiToken(serviceBase, scope),
        ensureDeviceId: () => zinth.ensureDeviceId(),
      },
      readerToolDeps,
      thoughtToolDeps: () => ({
        ...readerToolDeps(),
        listBooks: () => library.listBooks(),
        listAnnotations: (bookId) => reader.listAnnotations(bookId),
        getRangeSummary: (range) => readingStats.getRangeSummary(range),
        listYearDaily: (year) => readingStats.listYearDaily(year),
        getAnalyticsState: () => analytics.getState(),
        listAnalyticsEvents: (opts) => analytics.listEvents(opts),
      }),
    },
  }
  // The agents, summaries and the hosted chat client load with the first
  // screen that has an assistant: their code stays out of the start bundle.
  let assistants: Promise<AssistantServices> | null = null
  const loadAssistants = (): Promise<AssistantServices> =>
    (assistants ??= import('./assistants').then(
      (m) => m.createAssistantServices(assistantParts),
      (err: unknown) => {
        // A failed load is tried again on the next call.
        assistants = null
        throw err
      },
    ))
  return {
    shell,
    app: createAppService(),
    account: {
      getProfile: () => localStores.account.getProfile(),
      async updateProfile(patch: Record<string, unknown>) {
        const next = { ...(await localStores.account.getProfile()), ...patch }
        await localStores.account.setProfile(next)
        return next
      },
    },
    library,
    settings: {
      getSettings: () => localStores.settings.getSettings(),
      setAiEndpoint: localStores.settings.setAiEndpoint,
      setVectorEndpoint: localStores.settings.setVectorEndpoint,
      setClaudeCode: localStores.settings.setClaudeCode,
      setAssistantDefaults: (engine?: string | null, model?: string | null) =>
        localStores.settings.setAssistantDefaults(engine, model ?? null),
      setPreferredProvider: localStores.settings.setPreferredProvider,
      setAutoTranslateEnabled: localStores.settings.setAutoTranslateEnabled,
      setReadingGoals: localStores.settings.setReadingGoals,
    },
    reader,
    readerPreferences: localStores.readerPreferences,
    readingStats,
    milestones: createMilestonesService(shell),
    roam: createRoamService(shell),
    analytics,
    search: createSearchService(shell),
    vectorSearch,
    assistants: loadAssistants,
    vectorIndex: createVectorIndexService(localStores.vectorIndex),
    vectorEmbedding,
    aiChat,
    zinth,
  }
}

export type Services = ReturnType<typeof createServiceLayer>

export const services: Services = createServiceLayer(createLocalStores())
