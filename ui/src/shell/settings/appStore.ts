// The application's version as shown in the settings.
import { defineStore } from 'pinia'
import { services } from '../../services'

export const useAppStore = defineStore('app', {
  state: () => ({ version: '—', loadingVersion: false }),
  actions: {
    async loadVersion() {
      if (this.loadingVersion) return
      this.loadingVersion = true
      try {
        this.version = await services.app.getVersion()
      } catch {
        /* "—" stays */
      } finally {
        this.loadingVersion = false
      }
    },
  },
})
