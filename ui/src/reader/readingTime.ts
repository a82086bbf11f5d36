// Reading-time accounting: page turns become per-day active time and
// sessions, sent to the statistics in small batches.
//
// Time is counted between page turns: the time on a page is added when the
// next turn comes, capped at 30 minutes; a longer gap starts a new session.
// Intervals are split at local midnights so each day gets its own share.
import { dayKey } from '../services/days'
import type { ApplyDailyDeltaDto } from '../services/types'

export const SESSION_GAP_MS = 30 * 60 * 1000
export const FLUSH_DELAY_MS = 1200

interface DayDelta {
  activeMs: number
  sessions: number
  bookIds: Set<string>
}

export interface ReadingTimeDeps {
  send: (deltas: ApplyDailyDeltaDto[]) => Promise<void>
  now?: () => number
  setTimer?: (fn: () => void, ms: number) => unknown
  clearTimer?: (handle: unknown) => void
}

/** Start of the local calendar day after the one holding `at`, whatever that day's length. */
export function nextLocalMidnight(at: number): number {
  const d = new Date(at)
  const next = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime()
  // A zone whose midnight is skipped lands on the first instant of the next day, still after `at`.
  return next > at ? next : at + 1
}

export class ReadingTimeTracker {
  private pending = new Map<string, DayDelta>()
  private lastTickAt: number | null = null
  private bookId: string | null = null
  private lastPage: number | null = null
  private sessionCounted = false
  private timer: unknown = null
  private readonly now: () => number
  private readonly setTimer: (fn: () => void, ms: number) => unknown
  private readonly clearTimer: (handle: unknown) => void

  constructor(private readonly deps: ReadingTimeDeps) {
    this.now = deps.now ?? (() => Date.now())
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms))
    this.clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>))
  }

  /** A book was opened: no last tick, no last page, session not counted. Pending deltas stay. */
  reset(bookId: string | null): void {
    this.bookId = bookId
    this.lastTickAt = null
    this.lastPage = null
    this.sessionCounted = false
  }

  /** A location change of the open book; only a new finite page is a tick. */
  notePage(bookId: string, page: unknown, at = this.now()): boolean {
    if (typeof page !== 'number' || !Number.isFinite(page)) return false
    if (bookId === this.bookId && this.lastPage === page) return false
    if (bookId !== this.bookId) this.reset(bookId)
    this.lastPage = page
    this.tick(bookId, at)
    return true
  }

  tick(bookId: string, at = this.now()): void {
    if (bookId !== this.bookId) this.reset(bookId)
    if (!this.sessionCounted) {
      this.bucket(dayKey(at)).sessions += 1
      this.bucket(dayKey(at)).bookIds.add(bookId)
      this.sessionCounted = true
    }
    const last = this.lastTickAt
    if (last !== null && at > last) {
      if (at - last > SESSION_GAP_MS) {
        this.addInterval(bookId, last, last + SESSION_GAP_MS)
        const day = this.bucket(dayKey(at))
        day.sessions += 1
        day.bookIds.add(bookId)
      } else {
        this.addInterval(bookId, last, at)
      }
    }
    this.lastTickAt = at
    this.armFlush()
  }

  /** Adds [start, end) split at local midnights; each midnight crossed before `end` opens a session. */
  addInterval(bookId: string, start: number, end: number): void {
    let from = start
    while (from < end) {
      const midnight = nextLocalMidnight(from)
      const to = Math.min(midnight, end)
      const amount = to - from
      if (amount > 0) {
        const day = this.bucket(dayKey(from))
        day.activeMs += amount
        day.bookIds.add(bookId)
      }
      if (to === midnight && midnight < end) {
        const next = this.bucket(dayKey(midnight))
        next.sessions += 1
        next.bookIds.add(bookId)
      }
      from = to
    }
  }

  /** The deltas not yet sent, in the order their days were first used. */
  pendingDeltas(): ApplyDailyDeltaDto[] {
    return [...this.pending.entries()].map(([day, d]) => ({
      day,
      addActiveMs: Math.round(d.activeMs),
      addSessions: d.sessions,
      bookIds: [...d.bookIds],
    }))
  }

  hasPendingFlush(): boolean {
    return this.timer !== null
  }

  /**
   * Sends the pending deltas. The map is emptied before sending so ticks that
   * arrive meanwhile start fresh; on failure the sent amounts are added back,
   * so nothing is lost and nothing is sent twice by this side.
   */
  async flush(): Promise<void> {
    if (this.timer !== null) {
      this.clearTimer(this.timer)
      this.timer = null
    }
    if (this.pending.size === 0) return
    const deltas = this.pendingDeltas()
    this.pending = new Map()
    try {
      await this.deps.send(deltas)
    } catch (err) {
      this.mergeBack(deltas)
      throw err
    }
  }

  private mergeBack(deltas: ApplyDailyDeltaDto[]): void {
    // Days sent earlier keep their place ahead of days first used since.
    const merged = new Map<string, DayDelta>()
    for (const d of deltas) merged.set(d.day, { activeMs: d.addActiveMs, sessions: d.addSessions, bookIds: new Set(d.bookIds) })
    for (const [day, d] of this.pending) {
      const into = merged.get(day)
      if (!into) merged.set(day, d)
      else {
        into.activeMs += d.activeMs
        into.sessions += d.sessions
        for (const id of d.bookIds) into.bookIds.add(id)
      }
    }
    this.pending = merged
  }

  private armFlush(): void {
    if (this.timer !== null) return
    this.timer = this.setTimer(() => {
      this.timer = null
      this.flush().catch(() => {
        /* kept for the next flush */
      })
    }, FLUSH_DELAY_MS)
  }

  private bucket(day: string): DayDelta {
    let d = this.pending.get(day)
    if (!d) {
      d = { activeMs: 0, sessions: 0, bookIds: new Set() }
      this.pending.set(day, d)
    }
    return d
  }
}
