// The recorders write the catalogue's event names with their payloads, all of
// them kept when recorded at once, and concurrent application starts agree on
// one open-day record and one retention mark.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { usageEvents } from '../../src/shared/analyticsEvents'
import { addDays, dayKey } from '../../src/services/days'
import { createAnalyticsService } from '../../src/services/analytics'
import { createLocalStores } from '../../src/services/localStores'
import { services } from '../../src/services'
import { installFakeHost, removeFakeHost } from './fakeHost'

type Stored = { name: string; at: number; payload: Record<string, unknown> }

describe('usage recorders', () => {
  let host: ReturnType<typeof installFakeHost>
  const events = () => (host.kv.get('tolvan.analytics.events') as Stored[] | undefined) ?? []

  beforeEach(() => {
    localStorage.clear()
    host = installFakeHost()
  })
  afterEach(() => removeFakeHost())

  it('records every catalogue event of the assistants and the indexer, none lost when recorded together', async () => {
    const table: [() => void, string, Record<string, unknown>][] = [
      [() => usageEvents.readerAiStart({ hasSelection: true, fullBook: false }), 'reader_ai_start', { mode: 'interpret', has_selection: true, full_book: false }],
      [() => usageEvents.thoughtAiStart({}), 'thought_ai_start', { task: 'overview' }],
      [() => usageEvents.aiToolCall('reader', { tool: 'search_book', timelineIndex: 3 }), 'reader_ai_tool_call', { tool: 'search_book', call_index: 3 }],
      [() => usageEvents.aiFinal('thought', { citations: 2, actions: 0, durationMs: 900 }), 'thought_ai_final', { citations: 2, actions: 0, duration_ms: 900 }],
      [() => usageEvents.aiError('reader', { message: 'tool_call_format_unsupported' }), 'reader_ai_error', { message: 'tool_call_format_unsupported' }],
      [() => usageEvents.aiToolError('thought', { tool: 'read_notes', message: 'not_found' }), 'thought_ai_tool_error', { tool: 'read_notes', message: 'not_found' }],
      [() => usageEvents.vectorEmbedSkipped(), 'vector_embed_skipped', { reason: 'content_blocked' }],
    ]
    for (const [record] of table) record()
    await services.analytics.flush()
    expect(events()).toHaveLength(table.length)
    const byName = new Map(events().map((e) => [e.name, e.payload]))
    for (const [, name, payload] of table) expect(byName.get(name), name).toEqual(payload)
  })

  it('two application starts at once keep one open day and record the seventh-day mark once', async () => {
    const local = createLocalStores()
    const first = addDays(dayKey(Date.now()), -10)
    host.kv.set('tolvan.analytics.state', { firstOpenDay: first, openDays: [first], retention7Tracked: false })
    const analytics = createAnalyticsService(local.analytics)
    await Promise.all([analytics.trackAppOpen(), analytics.trackAppOpen()])
    expect(events().filter((e) => e.name === 'app_open')).toHaveLength(2)
    expect(events().filter((e) => e.name === 'retention_day7_hit')).toHaveLength(1)
    expect(host.kv.get('tolvan.analytics.state')).toEqual({
      firstOpenDay: first,
      openDays: [first, dayKey(Date.now())],
      retention7Tracked: true,
    })
  })

  it('a burst of events over a full list costs one read and one write, keeps their order and the cap, and is listed at once', async () => {
    host.kv.set('tolvan.analytics.events', Array.from({ length: 4990 }, (_, i) => ({ name: 'old', at: i, payload: {} })))
    const analytics = createAnalyticsService(createLocalStores().analytics)
    const writes = () => host.calls.filter((c) => c.cmd === 'app_kv_set' && c.args.key === 'tolvan.analytics.events').length
    const burst = Array.from({ length: 30 }, (_, i) => analytics.track('reader_ai_tool_call', { call_index: i }))
    // A reader of the list sees what was recorded, written or not.
    const listed = await analytics.listEvents({ name: 'reader_ai_tool_call', limit: 500 })
    expect(listed.map((e) => e.payload.call_index)).toEqual(burst.map((_, i) => i))
    await Promise.all(burst)
    expect(writes()).toBe(1)
    const stored = events()
    expect(stored).toHaveLength(5000)
    expect(stored[0].at).toBe(20)
    expect(stored.slice(-30).map((e) => e.payload.call_index)).toEqual(burst.map((_, i) => i))
  })
})
