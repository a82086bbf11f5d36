// Time bounds of the thought scope and the day window of the reading summary,
// both counted in local calendar days.
import { addDays, dayKey, dayStartMs } from '../../days'

const DAY_ONLY = /^\d{4}-\d{2}-\d{2}$/

/**
 * A scope bound in ms. A bare day ("2026-03-29") means the whole local day:
 * its midnight as a start bound, its last millisecond as an end bound.
 * Unparseable or absent bounds give null (no bound).
 */
export function scopeBoundMs(text: unknown, edge: 'start' | 'end'): number | null {
  if (typeof text !== 'string' || !text.trim()) return null
  const t = text.trim()
  if (DAY_ONLY.test(t)) return edge === 'start' ? dayStartMs(t) : dayStartMs(addDays(t, 1)) - 1
  const ms = Date.parse(t)
  return Number.isFinite(ms) ? ms : null
}

export interface ReadingRange {
  startDay: string
  endDay: string
  startAtMs: number
  endAtMs: number
}

/**
 * The range of the reading summary: days given, else the days of since/until,
 * else the 29 calendar days before today up to today.
 */
export function readingRange(
  a: { startDay?: string; endDay?: string; since?: string; until?: string },
  now: number,
): ReadingRange {
  const since = scopeBoundMs(a.since, 'start')
  const until = scopeBoundMs(a.until, 'end')
  const today = dayKey(now)
  const startDay = a.startDay?.trim() || (a.since !== undefined ? dayKey(since ?? now) : addDays(today, -29))
  const endDay = a.endDay?.trim() || (until !== null ? dayKey(until) : today)
  return {
    startDay,
    endDay,
    startAtMs: since ?? dayStartMs(startDay),
    endAtMs: until ?? dayStartMs(addDays(endDay, 1)) - 1,
  }
}
