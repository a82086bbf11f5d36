// The application settings record "settings.app" and the split of its API
// keys into the secret store.
import type { KvStore } from './kvStore'
import { onceUntilDone } from './onceUntilDone'

export interface EndpointSettings {
  baseUrl?: string
  model?: string
  apiKey?: string
  dimension?: number
  headers?: Record<string, string>
  requireClientSignature?: boolean
  [extra: string]: unknown
}

export interface ClaudeCodeSettings {
  mode?: 'cli'
  cliPath?: string
  thinkingBudget?: 'off' | 'low' | 'medium' | 'high' | 'xhigh'
  [extra: string]: unknown
}

export interface ReadingGoals {
  dailyMinutes: number
  weeklyMinutes: number
  weeklyDays: number
}

export interface AppSettings {
  aiEndpoint?: EndpointSettings
  vectorEndpoint?: EndpointSettings
  claudeCode?: ClaudeCodeSettings
  assistantEngine?: string | null
  assistantModel?: string | null
  preferredProvider?: unknown
  autoTranslateEnabled?: boolean
  readingGoals?: Partial<ReadingGoals>
  [extra: string]: unknown
}

export const SETTINGS_KEY = 'settings.app'
export const AI_KEY_SECRET = 'settings.aiEndpoint.apiKey'
export const VECTOR_KEY_SECRET = 'settings.vectorEndpoint.apiKey'

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)
const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''

function withoutKey(endpoint: EndpointSettings | undefined): EndpointSettings | undefined {
  if (!endpoint) return endpoint
  const { apiKey: _dropped, ...rest } = endpoint
  return rest
}

function stripClaudeCode(value: ClaudeCodeSettings | undefined): ClaudeCodeSettings | undefined {
  if (!isObject(value)) return value
  const { apiKey: _a, baseUrl: _b, model: _m, ...rest } = value as Record<string, unknown>
  return rest as ClaudeCodeSettings
}

type Lock = <T>(key: string, task: () => Promise<T>) => Promise<T>

export function createSettingsRecordStore(settings: KvStore, secrets: KvStore, withKey: Lock) {
  async function read(): Promise<AppSettings> {
    const stored = await settings.get<AppSettings>(SETTINGS_KEY)
    return isObject(stored) ? { ...stored } : {}
  }

  async function migrateRecord(): Promise<void> {
    await withKey(SETTINGS_KEY, async () => {
      const record = await read()
      let changed = false
      if (nonBlank(record.aiEndpoint?.apiKey)) {
        await secrets.set(AI_KEY_SECRET, record.aiEndpoint.apiKey)
        changed = true
      }
      if (nonBlank(record.vectorEndpoint?.apiKey)) {
        await secrets.set(VECTOR_KEY_SECRET, record.vectorEndpoint.apiKey)
        changed = true
      }
      const legacyModel = (record.claudeCode as Record<string, unknown> | undefined)?.model
      if (!nonBlank(record.assistantModel) && nonBlank(legacyModel)) {
        record.assistantEngine = 'claude_code'
        record.assistantModel = legacyModel.trim()
        changed = true
      }
      if (!changed) return
      if (record.aiEndpoint) record.aiEndpoint = withoutKey(record.aiEndpoint)
      if (record.vectorEndpoint) record.vectorEndpoint = withoutKey(record.vectorEndpoint)
      if (record.claudeCode) record.claudeCode = stripClaudeCode(record.claudeCode)
      await settings.set(SETTINGS_KEY, record)
    })
  }

  const ensureMigrated = onceUntilDone(migrateRecord)

  /** Changes the stored record under the key's lock. */
  async function update(change: (record: AppSettings) => void | Promise<void>): Promise<void> {
    await ensureMigrated()
    await withKey(SETTINGS_KEY, async () => {
      const record = await read()
      await change(record)
      await settings.set(SETTINGS_KEY, record)
    })
  }

  async function storeKey(secretKey: string, apiKey: unknown): Promise<void> {
    if (nonBlank(apiKey)) await secrets.set(secretKey, apiKey)
    else await secrets.remove(secretKey)
  }

  return {
    async getSettings(): Promise<AppSettings> {
      await ensureMigrated()
      const record = await read()
      const out: AppSettings = { ...record }
      if (isObject(out.aiEndpoint)) {
        const key = await secrets.get(AI_KEY_SECRET)
        out.aiEndpoint = withoutKey(out.aiEndpoint)
        if (nonBlank(key)) out.aiEndpoint = { ...out.aiEndpoint, apiKey: key }
      }
      if (isObject(out.vectorEndpoint)) {
        const key = await secrets.get(VECTOR_KEY_SECRET)
        out.vectorEndpoint = withoutKey(out.vectorEndpoint)
        if (nonBlank(key)) out.vectorEndpoint = { ...out.vectorEndpoint, apiKey: key }
      }
      if (out.claudeCode) out.claudeCode = stripClaudeCode(out.claudeCode)
      return out
    },
    async setAiEndpoint(endpoint: EndpointSettings | null): Promise<void> {
      await update(async (record) => {
        record.aiEndpoint = withoutKey(endpoint ?? {})
        await storeKey(AI_KEY_SECRET, endpoint?.apiKey)
      })
    },
    async setVectorEndpoint(endpoint: EndpointSettings | null): Promise<void> {
      await update(async (record) => {
        record.vectorEndpoint = withoutKey(endpoint ?? {})
        await storeKey(VECTOR_KEY_SECRET, endpoint?.apiKey)
      })
    },
    async setClaudeCode(value: ClaudeCodeSettings | null): Promise<void> {
      await update((record) => {
        if (value === null || value === undefined) delete record.claudeCode
        else record.claudeCode = stripClaudeCode(value)
      })
    },
    async setAssistantDefaults(engine?: string | null, model?: string | null): Promise<void> {
      await update((record) => {
        if (engine !== undefined && engine !== null) record.assistantEngine = engine
        if (model !== undefined && model !== null) record.assistantModel = model
      })
    },
    async setPreferredProvider(value: unknown): Promise<void> {
      await update((record) => {
        record.preferredProvider = value
      })
    },
    async setAutoTranslateEnabled(value: boolean): Promise<void> {
      await update((record) => {
        record.autoTranslateEnabled = value
      })
    },
    async setReadingGoals(value: Partial<ReadingGoals>): Promise<void> {
      await update((record) => {
        record.readingGoals = value
      })
    },
  }
}

export type SettingsRecordStore = ReturnType<typeof createSettingsRecordStore>
