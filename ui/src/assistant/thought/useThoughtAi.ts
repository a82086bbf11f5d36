// The application's one thought assistant store, wired to the services.
import { services } from '../../services'
import { currentLocale } from '../../shell/i18n'
import { useSettingsStore } from '../../shell/settingsStore'
import { hostedAccess } from '../hostedAccess'
import { defineThoughtAiStore } from './thoughtAiStore'

// The assistant services load with this store's screen.
const assistants = await services.assistants()

export const useThoughtAiStore = defineThoughtAiStore('thoughtAi', () => ({
  chat: services.aiChat,
  summary: assistants.conversationSummary,
  agent: assistants.aiAgent,
  settings: () => useSettingsStore(),
  hosted: hostedAccess,
  locale: () => currentLocale(),
  track: (name, payload) => void services.analytics.track(name, payload).catch(() => undefined),
  refreshAnnotations: () => undefined,
}))
