// The application's one reader assistant store, wired to the services.
import { services } from '../../services'
import { useReaderStore } from '../../reader/readerStore'
import { currentLocale } from '../../shared/i18n'
import { useSettingsStore } from '../../shared/settingsStore'
import { hostedAccess } from '../../services/assistant/hostedAccess'
import { defineReaderAiStore } from './readerAiStore'

export const useReaderAiStore = defineReaderAiStore('readerAi', () => ({
  chat: services.aiChat,
  // Their code loads when a run or a summary first needs it, not at start.
  get summary() {
    return services.assistants().then((a) => a.conversationSummary)
  },
  get agent() {
    return services.assistants().then((a) => a.aiAgent)
  },
  settings: () => useSettingsStore(),
  hosted: hostedAccess,
  locale: () => currentLocale(),
  track: (name, payload) => void services.analytics.track(name, payload).catch(() => undefined),
  refreshAnnotations: () => void useReaderStore().refreshAnnotations().catch(() => undefined),
}))
