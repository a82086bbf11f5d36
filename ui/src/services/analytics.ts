// Local usage analytics: events and the open-day record.
import { addDays, dayKey } from './days'
import { createKeyLock } from './keyLock'
import type { AnalyticsEvent, LocalStores } from './localStores'
import { createPacedAppends } from './pacedAppends'

export function createAnalyticsService(local: LocalStores['analytics']) {
  // The stored list is read and written whole, so events are gathered and
  // appended together on idle: a run's tool calls cost one write, not one each.
  const pending = createPacedAppends<AnalyticsEvent>((events) => local.appendEvents(events))
  const track = (name: string, payload: Record<string, unknown> = {}) => pending.push({ name, at: Date.now(), payload })
  if (typeof window !== 'undefined') window.addEventListener('pagehide', () => void pending.flush())
  // The open-day record is read, changed and written back as one step.
  const withKey = createKeyLock()

  return {
    track,
    /** Writes the events gathered so far. */
    flush: () => pending.flush(),
    getState: () => local.getState(),

    trackAppOpen: (): Promise<void> => withKey('analytics.state', async () => {
      const today = dayKey(Date.now())
      const state = await local.getState()
      const days = new Set(state.openDays)
      days.add(today)
      const firstOpenDay = state.firstOpenDay ?? today
      const next = { firstOpenDay, openDays: [...days].sort(), retention7Tracked: state.retention7Tracked }
      await local.setState(next)
      await track('app_open', { day: today })
      const day7 = addDays(firstOpenDay, 7)
      if (!next.retention7Tracked && today >= day7) {
        await local.setState({ ...next, retention7Tracked: true })
        await track('retention_day7_hit', { firstOpenDay, day: today, day7 })
      }
    }),

    async listEvents(opts: { name?: string; sinceAt?: unknown; untilAt?: unknown; limit?: unknown } = {}) {
      const name = (opts.name ?? '').trim()
      const since = typeof opts.sinceAt === 'number' ? opts.sinceAt : null
      const until = typeof opts.untilAt === 'number' ? opts.untilAt : null
      const limit =
        typeof opts.limit === 'number' && Number.isFinite(opts.limit)
          ? Math.min(500, Math.max(1, Math.floor(opts.limit)))
          : 200
      await pending.flush()
      const kept = (await local.listEvents()).filter(
        (e: AnalyticsEvent) =>
          (!name || e.name === name) && (since === null || e.at >= since) && (until === null || e.at <= until),
      )
      return kept.slice(-limit)
    },
  }
}
