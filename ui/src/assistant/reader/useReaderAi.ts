// The application's one reader assistant store, wired to the services.
import { services } from '../../services'
import { useReaderStore } from '../../reader/readerStore'
import { currentLocale } from '../../shell/i18n'
import { useSettingsStore } from '../../shell/settingsStore'
import { hostedAccess } from '../hostedAccess'
import { defineReaderAiStore } from './readerAiStore'

// The assistant services load with this store's screen.
const assistants = await services.assistants()

export const useReaderAiStore = defineReaderAiStore('readerAi', () => ({
  chat: services.aiChat,
  summary: assistants.conversationSummary,
  agent: assistants.aiAgent,
  settings: () => useSettingsStore(),
  hosted: hostedAccess,
  locale: () => currentLocale(),
  track: (name, payload) => void services.analytics.track(name, payload).catch(() => undefined),
  refreshAnnotations: () => void useReaderStore().refreshAnnotations().catch(() => undefined),
}))
