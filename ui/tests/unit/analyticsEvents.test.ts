import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  aiErrorPayload,
  aiEventName,
  aiFinalPayload,
  aiToolCallPayload,
  aiToolErrorPayload,
  readerAiStartPayload,
  recordEvent,
  thoughtAiStartPayload,
  vectorEmbedRequestPayload,
  vectorEmbedSkippedPayload,
} from '../../src/shared/analyticsEvents'
import { services } from '../../src/services'
import { useAnalyticsStore } from '../../src/shell/analyticsStore'
import { installFakeHost, removeFakeHost } from './fakeHost'

type Stored = { name: string; at: number; payload: Record<string, unknown> }

describe('usage analytics', () => {
  let host: ReturnType<typeof installFakeHost>
  const events = () => (host.kv.get('tolvan.analytics.events') as Stored[] | undefined) ?? []
  // Events are written on idle, paced after the last write; a test waits for
  // the writes of the calls it made, however long the pacing holds them back.
  const written = (spy: { mock: { results: { value: unknown }[] } }) => Promise.allSettled(spy.mock.results.map((r) => r.value))

  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    host = installFakeHost()
  })
  afterEach(() => {
    vi.restoreAllMocks()
    removeFakeHost()
  })

  it('records the application start once per page load, however often the shell mounts', async () => {
    const opens = vi.spyOn(services.analytics, 'trackAppOpen')
    const store = useAnalyticsStore()
    store.init()
    store.init()
    useAnalyticsStore().init()
    expect(opens).toHaveBeenCalledTimes(1)
    await written(opens)
    expect(events().map((e) => e.name)).toEqual(['app_open'])
    expect(events()[0].payload).toEqual({ day: expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/) })

    // A new page load (a fresh store) records a second start on the same day, but keeps one open day.
    setActivePinia(createPinia())
    useAnalyticsStore().init()
    expect(opens).toHaveBeenCalledTimes(2)
    await written(opens)
    expect(events().filter((e) => e.name === 'app_open')).toHaveLength(2)
    expect((host.kv.get('tolvan.analytics.state') as { openDays: string[] }).openDays).toHaveLength(1)
  })

  it('keeps every event when several are recorded at once', async () => {
    const track = vi.spyOn(services.analytics, 'track')
    for (let i = 0; i < 12; i++) recordEvent('vector_embed_skipped', vectorEmbedSkippedPayload())
    await written(track)
    expect(events()).toHaveLength(12)
  })

  it('a failing store never reaches the recorder', async () => {
    removeFakeHost()
    host = installFakeHost({ app_kv_set: () => Promise.reject(new Error('disk full')) })
    const track = vi.spyOn(services.analytics, 'track')
    const opens = vi.spyOn(services.analytics, 'trackAppOpen')
    expect(() => recordEvent('thought_ai_start', thoughtAiStartPayload({}))).not.toThrow()
    useAnalyticsStore().init()
    // Both writes fail, and only those who wait on them hear of it.
    const outcomes = await Promise.all([written(track), written(opens)])
    expect(outcomes.flat().map((o) => o.status)).toEqual(['rejected', 'rejected'])
  })

  it.each([
    ['reader start, no mode', readerAiStartPayload({ hasSelection: true, fullBook: false }), { mode: 'interpret', has_selection: true, full_book: false }],
    ['reader start with a mode', readerAiStartPayload({ mode: 'summary', hasSelection: false, fullBook: true }), { mode: 'summary', has_selection: false, full_book: true }],
    ['thought start, no task', thoughtAiStartPayload({ task: null }), { task: 'overview' }],
    ['tool call with its own index', aiToolCallPayload({ tool: 'search', callIndex: 2, timelineIndex: 5 }), { tool: 'search', call_index: 2 }],
    ['tool call at a timeline position', aiToolCallPayload({ tool: 'search', timelineIndex: 5 }), { tool: 'search', call_index: 5 }],
    ['tool call, index unknown', aiToolCallPayload({ tool: 'search' }), { tool: 'search' }],
    ['final with duration', aiFinalPayload({ citations: 3, actions: 1, durationMs: 1200 }), { citations: 3, actions: 1, duration_ms: 1200 }],
    ['final, duration unknown', aiFinalPayload({ citations: 0, actions: 0, durationMs: Number.NaN }), { citations: 0, actions: 0 }],
    ['error from the agent', aiErrorPayload({ message: 'tool_call_format_unsupported' }), { message: 'tool_call_format_unsupported' }],
    ['tool error', aiToolErrorPayload({ tool: 'read', message: 'not_found' }), { tool: 'read', message: 'not_found' }],
    ['embed request', vectorEmbedRequestPayload({ count: 16, model: 'm', dimensions: 256 }), { count: 16, model: 'm', attempt: 1, dimensions: 256, max_chars: 300 }],
    ['embed request, no dimensions', vectorEmbedRequestPayload({ count: 1, model: 'm' }), { count: 1, model: 'm', attempt: 1, dimensions: null, max_chars: 300 }],
    ['embed skipped', vectorEmbedSkippedPayload(), { reason: 'content_blocked' }],
  ])('payload: %s', (_, payload, expected) => {
    expect(payload).toEqual(expected)
  })

  it('names the assistant events', () => {
    expect(aiEventName('reader', 'tool_error')).toBe('reader_ai_tool_error')
    expect(aiEventName('thought', 'final')).toBe('thought_ai_final')
  })
})
