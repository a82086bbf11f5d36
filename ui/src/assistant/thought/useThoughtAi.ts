// The application's one thought assistant store, wired to the services.
import { services } from '../../services'
import { currentLocale } from '../../shared/i18n'
import { useSettingsStore } from '../../shared/settingsStore'
import { hostedAccess } from '../../services/assistant/hostedAccess'
import { defineThoughtAiStore } from './thoughtAiStore'

export const useThoughtAiStore = defineThoughtAiStore('thoughtAi', () => ({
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
  refreshAnnotations: () => undefined,
}))
