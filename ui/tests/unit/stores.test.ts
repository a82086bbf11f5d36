import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createServiceLayer } from '../../src/services'
import { createSecretStore, createSettingsStore } from '../../src/services/kvStore'
import { createLocalStores } from '../../src/services/localStores'
import { installFakeHost, removeFakeHost } from './fakeHost'

describe('settings and secret stores inside the shell', () => {
  let host: ReturnType<typeof installFakeHost>
  beforeEach(() => {
    localStorage.clear()
    host = installFakeHost()
  })
  afterEach(removeFakeHost)

  it('moves "tolvan." entries from local storage once, leaving unparsable and null texts', async () => {
    localStorage.setItem('tolvan.settings.app', JSON.stringify({ assistantEngine: 'codex' }))
    localStorage.setItem('tolvan.broken', '{not json')
    localStorage.setItem('tolvan.nothing', 'null')
    localStorage.setItem('other.key', '1')
    const store = createSettingsStore()
    await Promise.all([store.get('a'), store.get('b')])
    expect(host.kv.get('tolvan.settings.app')).toEqual({ assistantEngine: 'codex' })
    expect(host.kv.get('tolvan.migration.localstorage.v1')).toBe(true)
    expect(localStorage.getItem('tolvan.settings.app')).toBeNull()
    expect(localStorage.getItem('tolvan.broken')).toBe('{not json')
    expect(localStorage.getItem('tolvan.nothing')).toBe('null')
    expect(host.calls.filter((c) => c.cmd === 'app_kv_get' && c.args.key === 'tolvan.migration.localstorage.v1')).toHaveLength(1)

    // A later page load with the flag set leaves local storage alone.
    localStorage.setItem('tolvan.settings.app', '{"x":1}')
    await createSettingsStore().get('a')
    expect(localStorage.getItem('tolvan.settings.app')).toBe('{"x":1}')
  })

  it('retries the move at the next operation when it failed', async () => {
    let fail = true
    host = installFakeHost({ app_kv_get: () => (fail ? Promise.reject('disk I/O error') : null) })
    const store = createSettingsStore()
    await expect(store.get('a')).rejects.toBe('disk I/O error')
    fail = false
    await expect(store.get('a')).resolves.toBeNull()
  })

  it('never lands an API key in "tolvan.settings.app"', async () => {
    host.kv.set('tolvan.settings.app', { aiEndpoint: { baseUrl: 'u', model: 'm', apiKey: 'sk-old' } })
    const stores = createLocalStores()
    const s = await stores.settings.getSettings()
    expect(s.aiEndpoint).toEqual({ baseUrl: 'u', model: 'm', apiKey: 'sk-old' })
    expect(host.kv.get('tolvan.settings.app')).toEqual({ aiEndpoint: { baseUrl: 'u', model: 'm' } })
    expect(host.kv.get('secret.settings.aiEndpoint.apiKey')).toBe('sk-old')

    await stores.settings.setVectorEndpoint({ baseUrl: 'v', model: 'e', apiKey: 'sk-new' })
    expect(JSON.stringify(host.kv.get('tolvan.settings.app'))).not.toContain('sk-')
    expect(host.kv.get('secret.settings.vectorEndpoint.apiKey')).toBe('sk-new')
    await stores.settings.setVectorEndpoint({ baseUrl: 'v', model: 'e', apiKey: '   ' })
    expect(host.kv.has('secret.settings.vectorEndpoint.apiKey')).toBe(false)
    expect((await stores.settings.getSettings()).vectorEndpoint).toEqual({ baseUrl: 'v', model: 'e' })
  })

  it('moves a legacy Claude Code model to the assistant defaults', async () => {
    host.kv.set('tolvan.settings.app', { assistantModel: ' ', claudeCode: { mode: 'cli', model: ' opus ', apiKey: 'k', baseUrl: 'b' } })
    const s = await createLocalStores().settings.getSettings()
    expect(s).toMatchObject({ assistantEngine: 'claude_code', assistantModel: 'opus', claudeCode: { mode: 'cli' } })
    expect(host.kv.get('tolvan.settings.app')).toEqual({ assistantEngine: 'claude_code', assistantModel: 'opus', claudeCode: { mode: 'cli' } })
  })

  it('keeps the stored model when defaults are set with a null model', async () => {
    host.kv.set('tolvan.settings.app', { assistantEngine: 'zinth', assistantModel: 'm1' })
    const services = createServiceLayer(createLocalStores())
    await services.settings.setAssistantDefaults('codex', null)
    expect(host.kv.get('tolvan.settings.app')).toEqual({ assistantEngine: 'codex', assistantModel: 'm1' })
  })

  it('keeps both of two quick changes to one record', async () => {
    const stores = createLocalStores()
    await Promise.all([
      stores.settings.setAutoTranslateEnabled(true),
      stores.settings.setReadingGoals({ dailyMinutes: 30, weeklyMinutes: 200, weeklyDays: 4 }),
      stores.settings.setPreferredProvider('openai'),
      stores.vectorIndex.setState('a', { bookId: 'a', status: 'queued', progress: 0, updatedAt: 1, error: null }),
      stores.vectorIndex.setState('b', { bookId: 'b', status: 'ready', progress: 100, updatedAt: 1, error: null }),
      stores.analytics.appendEvent({ name: 'x', at: 1, payload: {} }),
      stores.analytics.appendEvent({ name: 'y', at: 2, payload: {} }),
    ])
    expect(host.kv.get('tolvan.settings.app')).toEqual({
      autoTranslateEnabled: true,
      readingGoals: { dailyMinutes: 30, weeklyMinutes: 200, weeklyDays: 4 },
      preferredProvider: 'openai',
    })
    expect(Object.keys(host.kv.get('tolvan.vector.index.state') as object).sort()).toEqual(['a', 'b'])
    expect((host.kv.get('tolvan.analytics.events') as unknown[]).length).toBe(2)
  })

  it('drops the oldest event past 5000', async () => {
    host.kv.set('tolvan.analytics.events', Array.from({ length: 5000 }, (_, i) => ({ name: 'e', at: i, payload: {} })))
    const stores = createLocalStores()
    await stores.analytics.appendEvent({ name: 'last', at: 9999, payload: {} })
    const events = host.kv.get('tolvan.analytics.events') as { at: number; name: string }[]
    expect(events).toHaveLength(5000)
    expect(events[0].at).toBe(1)
    expect(events.at(-1)!.name).toBe('last')
  })

  it('moves the legacy hosted session into the secret space', async () => {
    host.kv.set('tolvan.zinth.session', { userId: 'u1', userEmail: 'a@b.c', token: 'x' })
    const stores = createLocalStores()
    expect(await stores.zinth.getSession()).toEqual({ userId: 'u1', userEmail: 'a@b.c' })
    expect(host.kv.get('tolvan.zinth.session')).toBeNull()
  })

  it('sends secrets under "secret." without the settings move', async () => {
    await createSecretStore().set('zinth.ai_token', 't')
    expect(host.calls.map((c) => c.args.key)).toEqual(['secret.zinth.ai_token'])
  })
})

describe('stores outside the shell', () => {
  beforeEach(() => {
    removeFakeHost()
    localStorage.clear()
  })

  it('keeps settings in local storage and secrets only in memory', async () => {
    const stores = createLocalStores()
    await stores.settings.setAiEndpoint({ baseUrl: 'u', model: 'm', apiKey: 'sk-1' })
    expect(JSON.stringify({ ...localStorage })).not.toContain('sk-1')
    expect((await stores.settings.getSettings()).aiEndpoint?.apiKey).toBe('sk-1')
    // A reload: new stores over the same local storage.
    const reloaded = await createLocalStores().settings.getSettings()
    expect(reloaded.aiEndpoint).toEqual({ baseUrl: 'u', model: 'm' })
  })

  it('records the seventh-day return once', async () => {
    const stores = createLocalStores()
    const services = createServiceLayer(stores)
    const first = new Date()
    first.setDate(first.getDate() - 7)
    const pad = (n: number) => String(n).padStart(2, '0')
    const firstDay = `${first.getFullYear()}-${pad(first.getMonth() + 1)}-${pad(first.getDate())}`
    await stores.analytics.setState({ firstOpenDay: firstDay, openDays: [firstDay], retention7Tracked: false })
    await services.analytics.trackAppOpen()
    await services.analytics.trackAppOpen()
    const names = (await stores.analytics.listEvents()).map((e) => e.name)
    expect(names).toEqual(['app_open', 'retention_day7_hit', 'app_open'])
    expect(await services.analytics.listEvents({ limit: 0 })).toHaveLength(1)
    expect(await services.analytics.listEvents({ name: ' app_open ', limit: 9999 })).toHaveLength(2)
  })
})
