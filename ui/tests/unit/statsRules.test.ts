import { describe, expect, it } from 'vitest'
import {
  avgSessionsPerActiveDay,
  durationText,
  goalPercent,
  heatGrid,
  heatLevel,
  heatThresholds,
  percentText,
  streakDays,
  totals,
  weekDelta,
} from '../../src/library/statsRules'

const row = (day: string, minutes: number, sessions = 1) => ({ day, activeMs: minutes * 60_000, sessions })

describe('statistics formulas', () => {
  it.each([
    [0, '0m'],
    [-5000, '0m'],
    [29_999, '0m'],
    [45 * 60_000, '45m'],
    [120 * 60_000, '2h'],
    [90 * 60_000, '1h 30m'],
    [59.6 * 60_000, '1h'],
  ])('duration of %i ms is %s', (ms, text) => {
    expect(durationText(ms)).toBe(text)
  })

  it.each([
    [0.5, '50%'],
    [-0.25, '-25%'],
    [NaN, '0%'],
    [Infinity, '0%'],
  ])('percent of %f', (x, text) => expect(percentText(x)).toBe(text))

  it('totals count active days only with time', () => {
    const t = totals([row('2026-01-01', 10, 2), row('2026-01-02', 0, 1), row('2026-01-03', 5, 3)])
    expect(t).toEqual({ activeMs: 15 * 60_000, sessions: 6, activeDays: 2 })
    expect(avgSessionsPerActiveDay(t)).toBe(3)
    expect(avgSessionsPerActiveDay(totals([]))).toBe(0)
  })

  it.each([
    ['today and two days before', '2026-03-10', ['2026-03-10', '2026-03-09', '2026-03-08'], 3],
    ['yesterday only, today not yet', '2026-03-10', ['2026-03-09', '2026-03-08'], 2],
    ['a gap yesterday', '2026-03-10', ['2026-03-08'], 0],
    ['across the year boundary', '2026-01-02', ['2026-01-02', '2026-01-01', '2025-12-31', '2025-12-30'], 4],
    ['across a daylight-saving change', '2026-03-31', ['2026-03-31', '2026-03-30', '2026-03-29', '2026-03-28'], 4],
    ['no reading', '2026-03-10', [], 0],
  ])('streak: %s', (_n, today, days, want) => {
    expect(streakDays(days.map((d) => row(d, 5)), today)).toBe(want)
  })

  it.each([
    [60, 90, { diff: 30, ratio: 0.5 }],
    [0, 30, { diff: 30, ratio: 1 }],
    [0, 0, { diff: 0, ratio: 0 }],
    [60, 0, { diff: -60, ratio: -1 }],
  ])('week compare prev %i, current %i', (prev, current, want) => {
    expect(weekDelta(current, prev)).toMatchObject(want)
  })

  it('goal bars are full above the goal', () => {
    expect(goalPercent(30, 20)).toBe(100)
    expect(goalPercent(5, 20)).toBe(25)
    expect(goalPercent(5, 0)).toBe(100)
  })
})

describe('year heat map', () => {
  it.each([
    [2024, 366],
    [2025, 365],
    [2026, 365],
  ])('%i has %i cells, each day once', (year, n) => {
    const grid = heatGrid(year, [])
    expect(grid.cells).toHaveLength(n)
    expect(new Set(grid.cells.map((c) => c.day)).size).toBe(n)
    expect(new Set(grid.cells.map((c) => `${c.col}:${c.row}`)).size).toBe(n)
  })

  it.each([
    // 1 January 2023 was a Sunday, 2022 a Saturday.
    [2023, 0, 0, 53],
    [2022, 6, 0, 53],
    [2028, 6, 0, 54],
  ])('%i starts in row %i of column %i and has %i columns', (year, row, col, columns) => {
    const grid = heatGrid(year, [])
    expect(grid.cells[0]).toMatchObject({ day: `${year}-01-01`, row, col })
    expect(grid.columns).toBe(columns)
  })

  it('labels a month only in the first column it starts in', () => {
    const grid = heatGrid(2026, [])
    expect(grid.months[0]).toEqual({ month: 1, col: 0 })
    const cols = grid.months.map((m) => m.col)
    expect(new Set(cols).size).toBe(cols.length)
    // March 2026 starts on a Sunday, right after February's column ends.
    expect(grid.months.find((m) => m.month === 3)?.col).toBe(9)
  })

  it('uses 10/30/60 minutes below 8 active days, then quartiles', () => {
    const seven = [10, 10.0000167, 20, 30, 45, 60, 90].map((m, i) => row(`2026-01-0${i + 1}`, m))
    expect(heatThresholds(seven)).toEqual([600_000, 1_800_000, 3_600_000])
    const levels = heatGrid(2026, seven).cells.slice(0, 8).map((c) => c.level)
    expect(levels).toEqual([1, 2, 2, 2, 3, 3, 4, 0])
    const eight = [1, 2, 3, 4, 5, 6, 7, 8].map((m, i) => row(`2026-02-0${i + 1}`, m))
    // positions 1.75, 3.5 and 5.25 of the sorted minutes
    expect(heatThresholds(eight)).toEqual([165_000, 270_000, 375_000])
    expect(heatLevel(0, [1, 2, 3])).toBe(0)
    expect(heatThresholds([...eight, row('2026-03-01', 0)])).toEqual([165_000, 270_000, 375_000])
  })

  it('counts read days from rows with time', () => {
    expect(heatGrid(2026, [row('2026-05-01', 3), row('2026-05-02', 0)]).readDays).toBe(1)
  })
})

describe('calendar days in a zone with daylight saving', () => {
  const saved = process.env.TZ
  it('counts 23- and 25-hour days once', () => {
    process.env.TZ = 'America/New_York'
    try {
      expect(new Date(2026, 2, 8, 12).getTimezoneOffset()).not.toBe(new Date(2026, 2, 7, 12).getTimezoneOffset())
      const days = ['2026-03-09', '2026-03-08', '2026-03-07', '2026-11-01', '2026-10-31']
      expect(streakDays(days.slice(0, 3).map((d) => row(d, 5)), '2026-03-09')).toBe(3)
      expect(streakDays(days.slice(3).map((d) => row(d, 5)), '2026-11-02')).toBe(2)
      const grid = heatGrid(2026, [])
      expect(grid.cells).toHaveLength(365)
      expect(grid.cells.find((c) => c.day === '2026-03-08')).toMatchObject({ row: 0, col: 10 })
      expect(grid.cells.find((c) => c.day === '2026-11-01')).toMatchObject({ row: 0, col: 44 })
    } finally {
      process.env.TZ = saved
    }
  })
})
