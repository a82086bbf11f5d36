// The UI's copy of the application settings record.
import { defineStore } from 'pinia'
import { services } from '../services'
import type { ClaudeCodeSettings, EndpointSettings, ReadingGoals } from '../services/settingsRecord'

// The load in flight per store: a second caller waits for it instead of
// going on with settings that are not there yet.
const loadsInFlight = new WeakMap<object, Promise<void>>()

export const useSettingsStore = defineStore('settings', {
  state: () => ({
    preferredProvider: null as unknown,
    aiEndpoint: null as EndpointSettings | null,
    vectorEndpoint: null as EndpointSettings | null,
    claudeCode: null as ClaudeCodeSettings | null,
    assistantEngine: null as string | null,
    assistantModel: null as string | null,
    autoTranslateEnabled: false,
    readingGoals: { dailyMinutes: 20, weeklyMinutes: 180, weeklyDays: 5 } as ReadingGoals,
    ready: false,
    loading: false,
  }),
  actions: {
    load(): Promise<void> {
      const running = loadsInFlight.get(this)
      if (running) return running
      this.loading = true
      // Started after it is noted, so even a failure at once finds its entry.
      const run = Promise.resolve().then(async () => {
        try {
          const s = await services.settings.getSettings()
          this.preferredProvider = s.preferredProvider ?? null
          this.aiEndpoint = s.aiEndpoint ?? null
          this.vectorEndpoint = s.vectorEndpoint ?? null
          this.claudeCode = s.claudeCode ?? null
          this.assistantEngine = s.assistantEngine ?? null
          this.assistantModel = s.assistantModel ?? null
          this.autoTranslateEnabled = s.autoTranslateEnabled ?? false
          this.readingGoals = { ...this.readingGoals, ...(s.readingGoals ?? {}) }
          this.ready = true
        } catch {
          /* ready stays false: the next load tries again */
        } finally {
          this.loading = false
          loadsInFlight.delete(this)
        }
      })
      loadsInFlight.set(this, run)
      return run
    },
    async save(task: () => Promise<void>) {
      try {
        await task()
      } catch {
        /* the store keeps the new value even when saving fails */
      }
    },
    async setPreferredProvider(value: unknown) {
      this.preferredProvider = value
      await this.save(() => services.settings.setPreferredProvider(value))
    },
    async setAiEndpoint(value: EndpointSettings | null) {
      this.aiEndpoint = value
      await this.save(() => services.settings.setAiEndpoint(value))
    },
    async setVectorEndpoint(value: EndpointSettings | null) {
      this.vectorEndpoint = value
      await this.save(() => services.settings.setVectorEndpoint(value))
    },
    async setClaudeCode(value: ClaudeCodeSettings | null) {
      this.claudeCode = value
      await this.save(() => services.settings.setClaudeCode(value))
    },
    async setAssistantDefaults(engine: string | null, model: string | null) {
      this.assistantEngine = engine
      this.assistantModel = model
      await this.save(() => services.settings.setAssistantDefaults(engine, model))
    },
    async setAutoTranslateEnabled(value: boolean) {
      this.autoTranslateEnabled = value
      await this.save(() => services.settings.setAutoTranslateEnabled(value))
    },
    async setReadingGoals(value: ReadingGoals) {
      this.readingGoals = value
      await this.save(() => services.settings.setReadingGoals(value))
    },
  },
})
