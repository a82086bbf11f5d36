// Application version, self-update and developer tools.
import { runtime } from './runtime'
import { underlyingMessage } from './shell'

export function createAppService() {
  let pendingUpdate: { version: string } | null = null
  return {
    async getVersion(): Promise<string> {
      try {
        return await runtime.version()
      } catch {
        return 'dev'
      }
    },
    async checkForUpdates(): Promise<{ available: boolean; latestVersion?: string }> {
      pendingUpdate = null
      // This host has no release channel to ask; the settings dialog shows the error.
      throw new Error('Update check failed. updater_not_available')
    },
    async downloadAndInstallUpdate(): Promise<void> {
      if (!pendingUpdate) throw new Error('No update available')
      pendingUpdate = null
      throw new Error('Update install failed. updater_not_available')
    },
    async openDevtools(): Promise<void> {
      try {
        await runtime.invoke('open_devtools')
      } catch (err) {
        throw new Error(`Failed to open devtools. ${underlyingMessage(err)}`.trim())
      }
    },
  }
}

export type AppService = ReturnType<typeof createAppService>
