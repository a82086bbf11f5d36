// Santiago moves its clocks at midnight: 2026-09-06 starts at 01:00 (a 23-hour
// day with no midnight) and 2026-04-04 lasts 25 hours (its last hour repeats).
process.env.TZ = 'America/Santiago'

import { describe, expect, it } from 'vitest'
import { FLUSH_DELAY_MS, ReadingTimeTracker, SESSION_GAP_MS, nextLocalMidnight } from '../../src/reader/readingTime'
import type { ApplyDailyDeltaDto } from '../../src/services/types'

const MIN = 60_000
const local = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime()

/** A tracker with a hand-driven timer and a recording, switchable sender. */
function setup() {
  const sent: ApplyDailyDeltaDto[][] = []
  const timers: { fn: () => void; ms: number }[] = []
  let failNext = 0
  let hold: { release: () => void; fail: () => void } | null = null
  let holdNext = false
  const tracker = new ReadingTimeTracker({
    send: async (deltas) => {
      if (holdNext) {
        holdNext = false
        await new Promise<void>((resolve, reject) => (hold = { release: resolve, fail: () => reject(new Error('offline')) }))
      }
      if (failNext > 0) {
        failNext -= 1
        throw new Error('offline')
      }
      sent.push(deltas)
    },
    setTimer: (fn, ms) => timers.push({ fn, ms }),
    clearTimer: () => {},
  })
  return {
    tracker,
    sent,
    timers,
    failOnce: () => (failNext = 1),
    holdOnce: () => (holdNext = true),
    held: () => hold!,
  }
}

const byDay = (list: ApplyDailyDeltaDto[]) => Object.fromEntries(list.map((d) => [d.day, [d.addActiveMs, d.addSessions, d.bookIds]]))

describe('reading-time accounting', () => {
  it('splits reading across midnight and opens a session on the new day', () => {
    const { tracker } = setup()
    for (let t = local(2026, 1, 10, 23, 50); t <= local(2026, 1, 11, 0, 10); t += 4 * MIN) tracker.tick('b1', t)
    expect(byDay(tracker.pendingDeltas())).toEqual({
      '2026-01-10': [10 * MIN, 1, ['b1']],
      '2026-01-11': [10 * MIN, 1, ['b1']],
    })
  })

  it('caps a 45-minute gap at 30 minutes and starts a new session', () => {
    const { tracker } = setup()
    const t0 = local(2026, 1, 10, 14)
    tracker.tick('b1', t0)
    tracker.tick('b1', t0 + 45 * MIN)
    expect(tracker.pendingDeltas()).toEqual([{ day: '2026-01-10', addActiveMs: SESSION_GAP_MS, addSessions: 2, bookIds: ['b1'] }])
  })

  it.each([
    ['a day without midnight (clocks jump 00:00 → 01:00)', local(2026, 9, 5, 23, 50), 20 * MIN, '2026-09-05', '2026-09-06', 10 * MIN],
    ['a 25-hour day (its last hour repeats)', local(2026, 4, 4, 23, 50), 20 * MIN, '2026-04-04', '2026-04-05', 20 * MIN],
  ])('counts every millisecond once on %s', (_name, start, span, day1, day2, firstDayMs) => {
    const { tracker } = setup()
    tracker.tick('b1', start)
    tracker.tick('b1', start + span)
    const deltas = tracker.pendingDeltas()
    expect(deltas.reduce((s, d) => s + d.addActiveMs, 0)).toBe(span)
    expect(byDay(deltas)[day1][0]).toBe(firstDayMs)
    if (span > firstDayMs) expect(byDay(deltas)[day2]).toEqual([span - firstDayMs, 1, ['b1']])
    expect(nextLocalMidnight(start)).toBeGreaterThan(start)
  })

  it('counts no time for ticks in the same millisecond, and a relocation on the same page is no tick', () => {
    const { tracker } = setup()
    const t0 = local(2026, 2, 1, 9)
    expect(tracker.notePage('b1', 3, t0)).toBe(true)
    expect(tracker.notePage('b1', 3, t0 + 5 * MIN)).toBe(false)
    expect(tracker.notePage('b1', Number.NaN, t0 + 5 * MIN)).toBe(false)
    tracker.tick('b1', t0)
    expect(tracker.pendingDeltas()).toEqual([{ day: '2026-02-01', addActiveMs: 0, addSessions: 1, bookIds: ['b1'] }])
    expect(tracker.notePage('b1', 4, t0 + 2 * MIN)).toBe(true)
    expect(tracker.pendingDeltas()[0].addActiveMs).toBe(2 * MIN)
  })

  it('starts counting afresh for another book and after a reset', () => {
    const { tracker } = setup()
    const t0 = local(2026, 2, 1, 9)
    tracker.tick('b1', t0)
    tracker.tick('b2', t0 + 5 * MIN)
    tracker.reset('b2')
    tracker.tick('b2', t0 + 6 * MIN)
    expect(tracker.pendingDeltas()).toEqual([{ day: '2026-02-01', addActiveMs: 0, addSessions: 3, bookIds: ['b1', 'b2'] }])
  })

  it('arms one flush for a stream of ticks and sends the deltas in day order', async () => {
    const { tracker, timers, sent } = setup()
    const t0 = local(2026, 1, 10, 23, 55)
    tracker.tick('b1', t0)
    tracker.tick('b1', t0 + 10 * MIN)
    expect(timers).toHaveLength(1)
    expect(timers[0].ms).toBe(FLUSH_DELAY_MS)
    timers[0].fn()
    await Promise.resolve()
    expect(sent).toEqual([
      [
        { day: '2026-01-10', addActiveMs: 5 * MIN, addSessions: 1, bookIds: ['b1'] },
        { day: '2026-01-11', addActiveMs: 5 * MIN, addSessions: 1, bookIds: ['b1'] },
      ],
    ])
    expect(tracker.pendingDeltas()).toEqual([])
    await tracker.flush()
    expect(sent).toHaveLength(1)
  })

  it('keeps a failed send and sends it with the next, never twice', async () => {
    const s = setup()
    const t0 = local(2026, 3, 1, 10)
    s.tracker.tick('b1', t0)
    s.tracker.tick('b1', t0 + 4 * MIN)
    s.failOnce()
    await expect(s.tracker.flush()).rejects.toThrow('offline')
    expect(s.tracker.pendingDeltas()).toEqual([{ day: '2026-03-01', addActiveMs: 4 * MIN, addSessions: 1, bookIds: ['b1'] }])

    // A send that fails while newer ticks arrive: both are kept, once each.
    s.holdOnce()
    const inFlight = s.tracker.flush()
    s.tracker.tick('b2', t0 + 6 * MIN)
    s.tracker.tick('b2', t0 + 9 * MIN)
    s.held().fail()
    await expect(inFlight).rejects.toThrow('offline')
    await s.tracker.flush()
    expect(s.sent).toEqual([[{ day: '2026-03-01', addActiveMs: 7 * MIN, addSessions: 2, bookIds: ['b1', 'b2'] }]])
    await s.tracker.flush()
    expect(s.sent).toHaveLength(1)
  })
})
