// The application's one thought assistant store, wired to the services.
import { services } from '../../services'
import { currentLocale } from '../../shell/i18n'
import { useSettingsStore } from '../../shell/settingsStore'
import { hostedAccess } from '../hostedAccess'
import { defineThoughtAiStore } from './thoughtAiStore'

export const useThoughtAiStore = defineThoughtAiStore('thoughtAi', () => ({
  chat: services.aiChat,
  summary: services.conversationSummary,
  agent: services.aiAgent,
  settings: () => useSettingsStore(),
  hosted: hostedAccess,
  locale: () => currentLocale(),
  track: (name, payload) => void services.analytics.track(name, payload).catch(() => undefined),
  refreshAnnotations: () => undefined,
}))
