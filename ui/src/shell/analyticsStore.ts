// Records the application start once per page load. The shell calls `init` on
// every mount; only the first call records, without waiting, and a failed
// write is lost silently.
import { defineStore } from 'pinia'
import { services } from '../services'

export const useAnalyticsStore = defineStore('analytics', () => {
  let started = false
  function init(): void {
    if (started) return
    started = true
    void services.analytics.trackAppOpen().catch(() => undefined)
  }
  return { init }
})
