// Runs in a zone with daylight-saving time: Europe/Berlin moves its clocks on
// 2025-03-30 (23-hour day) and 2025-10-26 (25-hour day).
process.env.TZ = 'Europe/Berlin'

import { describe, expect, it } from 'vitest'
import { addDays, dayKey, dayStartMs, weekStart, yearRange } from '../../src/services/days'

describe('day helpers', () => {
  it('counts calendar days across both daylight-saving changes', () => {
    expect(addDays('2025-03-29', 1)).toBe('2025-03-30')
    expect(addDays('2025-03-30', 1)).toBe('2025-03-31')
    expect(addDays('2025-10-25', 2)).toBe('2025-10-27')
    expect(addDays('2025-10-27', -1)).toBe('2025-10-26')
    expect(addDays('2024-12-31', 1)).toBe('2025-01-01')
    expect(addDays('2024-02-28', 1)).toBe('2024-02-29')
  })

  it('gives local midnights 23 and 25 hours apart on the change days', () => {
    expect(dayStartMs('2025-03-31') - dayStartMs('2025-03-30')).toBe(23 * 3_600_000)
    expect(dayStartMs('2025-10-27') - dayStartMs('2025-10-26')).toBe(25 * 3_600_000)
    expect(dayKey(dayStartMs('2025-10-26') + 24.5 * 3_600_000)).toBe('2025-10-26')
  })

  it('finds the week start for Monday and Sunday weeks', () => {
    expect(weekStart('2025-03-30')).toBe('2025-03-24') // a Sunday
    expect(weekStart('2025-03-31')).toBe('2025-03-31') // a Monday
    expect(weekStart('2025-03-30', { weekStartsOnMonday: false })).toBe('2025-03-30')
    expect(weekStart('2025-04-02', { weekStartsOnMonday: false })).toBe('2025-03-30')
    expect(yearRange(2025)).toEqual({ startDay: '2025-01-01', endDay: '2025-12-31' })
  })
})
