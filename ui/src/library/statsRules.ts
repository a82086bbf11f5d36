// Reading statistics: the formulas behind the cards, the streak, the week
// comparison and the year heat map. Days are local calendar days.
import { addDays } from '../services/days'
import type { DailyStatDto, MilestoneEventDto } from '../services/types'

export function durationText(ms: number): string {
  const minutes = Math.max(0, Math.round(ms / 60_000))
  const hours = Math.floor(minutes / 60)
  const rest = minutes % 60
  if (hours === 0) return `${rest}m`
  if (rest === 0) return `${hours}h`
  return `${hours}h ${rest}m`
}

export function percentText(x: number): string {
  return Number.isFinite(x) ? `${Math.round(x * 100)}%` : '0%'
}

export function totals(daily: DailyStatDto[]) {
  let activeMs = 0
  let sessions = 0
  let activeDays = 0
  for (const d of daily) {
    activeMs += d.activeMs
    sessions += d.sessions
    if (d.activeMs > 0) activeDays++
  }
  return { activeMs, sessions, activeDays }
}

export function avgSessionsPerActiveDay(t: { sessions: number; activeDays: number }): number {
  return t.activeDays > 0 ? t.sessions / t.activeDays : 0
}

/** Consecutive reading days back from today (or from yesterday while today has none). */
export function streakDays(rows: DailyStatDto[], today: string): number {
  const read = new Map(rows.map((r) => [r.day, r.activeMs]))
  const active = (day: string) => (read.get(day) ?? 0) > 0
  let day = active(today) ? today : addDays(today, -1)
  let count = 0
  while (active(day)) {
    count++
    day = addDays(day, -1)
  }
  return count
}

export function weekDelta(current: number, prev: number) {
  const diff = current - prev
  const ratio = prev > 0 ? diff / prev : current > 0 ? 1 : 0
  return { current, prev, diff, ratio }
}

export const FIXED_THRESHOLDS: [number, number, number] = [600_000, 1_800_000, 3_600_000]

export function heatThresholds(daily: DailyStatDto[]): [number, number, number] {
  const values = daily.map((d) => d.activeMs).filter((v) => v > 0).sort((a, b) => a - b)
  if (values.length < 8) return FIXED_THRESHOLDS
  const at = (q: number) => {
    const pos = (values.length - 1) * q
    const lo = Math.floor(pos)
    const hi = Math.ceil(pos)
    const v = values[lo] + (values[hi] - values[lo]) * (pos - lo)
    return Math.max(1, Math.round(v))
  }
  return [at(0.25), at(0.5), at(0.75)]
}

export function heatLevel(ms: number, [t1, t2, t3]: [number, number, number]): 0 | 1 | 2 | 3 | 4 {
  if (!(ms > 0)) return 0
  if (ms <= t1) return 1
  if (ms <= t2) return 2
  if (ms <= t3) return 3
  return 4
}

/** Whole calendar days from a to b (local dates, so daylight-saving days count once). */
export function daysBetween(a: string, b: string): number {
  const [ya, ma, da] = a.split('-').map(Number)
  const [yb, mb, db] = b.split('-').map(Number)
  return Math.round((Date.UTC(yb, mb - 1, db) - Date.UTC(ya, ma - 1, da)) / 86_400_000)
}

export function weekdayOf(day: string): number {
  const [y, m, d] = day.split('-').map(Number)
  return new Date(Date.UTC(y, m - 1, d)).getUTCDay()
}

export interface HeatCell {
  day: string
  col: number
  row: number
  level: 0 | 1 | 2 | 3 | 4
  activeMs: number
  sessions: number
}

export interface HeatGrid {
  cells: HeatCell[]
  columns: number
  months: { month: number; col: number }[]
  readDays: number
}

export function heatGrid(year: number, daily: DailyStatDto[]): HeatGrid {
  const first = `${year}-01-01`
  const origin = addDays(first, -weekdayOf(first))
  const byDay = new Map(daily.map((d) => [d.day, d]))
  const thresholds = heatThresholds(daily)
  const cells: HeatCell[] = []
  const months: { month: number; col: number }[] = []
  for (let day = first; day.startsWith(`${year}-`); day = addDays(day, 1)) {
    const row = byDay.get(day)
    const col = Math.floor(daysBetween(origin, day) / 7)
    const activeMs = row?.activeMs ?? 0
    cells.push({ day, col, row: weekdayOf(day), level: heatLevel(activeMs, thresholds), activeMs, sessions: row?.sessions ?? 0 })
    if (day.endsWith('-01')) {
      const month = Number(day.slice(5, 7))
      if (!months.some((m) => m.col === col)) months.push({ month, col })
    }
  }
  return {
    cells,
    columns: cells[cells.length - 1].col + 1,
    months,
    readDays: daily.filter((d) => d.activeMs > 0).length,
  }
}

/** Share of a goal reached, as a whole percentage for the bar (0 to 100). */
export function goalPercent(minutes: number, goal: number): number {
  return Math.round(Math.min(1, minutes / Math.max(1, goal)) * 100)
}

export const clampGoal = (v: unknown, lo: number, hi: number, fallback: number) => {
  const n = typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : fallback
  return Math.min(hi, Math.max(lo, n))
}

/** One shown milestone: its day, the catalogue key and parameters of its title, and an author line. */
export interface MilestoneRow {
  id: string
  day: string
  key: string
  params: Record<string, unknown>
  author: string | null
}

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '')

/**
 * The milestones to list, newest day first: a finished book (its title, its
 * place among the finishes when past the first, its author), the hours read
 * and the days in a row. A finish without a title and a count of 0 or none
 * are left out.
 */
export function milestoneRows(events: readonly MilestoneEventDto[]): MilestoneRow[] {
  const rows: MilestoneRow[] = []
  for (const e of events) {
    const meta = e.meta ?? {}
    const base = { id: e.id, day: e.day, author: null }
    if (e.kind === 'finish_book') {
      const title = text(meta.title)
      if (!title) continue
      const n = meta.finishIndex
      const nth = positive(n) && n > 1
      rows.push({
        ...base,
        key: nth ? 'stats.milestones.finishBookNth' : 'stats.milestones.finishBook',
        params: nth ? { title, n } : { title },
        author: text(meta.author) || null,
      })
    } else if (e.kind === 'read_hours' && positive(meta.hours)) {
      rows.push({ ...base, key: 'stats.milestones.readHours', params: { hours: meta.hours } })
    } else if (e.kind === 'streak_days' && positive(meta.days)) {
      rows.push({ ...base, key: 'stats.milestones.streakDays', params: { days: meta.days } })
    }
  }
  const at = new Map(events.map((e) => [e.id, e.occurredAt]))
  return rows.sort((a, b) => (a.day === b.day ? (at.get(b.id) ?? 0) - (at.get(a.id) ?? 0) : a.day < b.day ? 1 : -1))
}
