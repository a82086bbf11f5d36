// The statistics page's data: the year's days, the streak window, the
// summaries relative to today, and the year's milestones.
import { defineStore } from 'pinia'
import { addDays, currentYear, dayKey, dayStartMs, services, weekStart, yearRange } from '../services'
import type { DailyStatDto, MilestoneEventDto, RangeSummaryDto } from '../services/types'
import { avgSessionsPerActiveDay, streakDays, totals, weekDelta } from './statsRules'

const span = (startDay: string, endDay: string) => ({
  startDay,
  endDay,
  startAtMs: dayStartMs(startDay),
  endAtMs: dayStartMs(addDays(endDay, 1)),
})

export const useStatsStore = defineStore('stats', {
  state: () => ({
    year: currentYear(),
    daily: [] as DailyStatDto[],
    streakDaily: [] as DailyStatDto[],
    yearSummary: null as RangeSummaryDto | null,
    thisWeekSummary: null as RangeSummaryDto | null,
    lastWeekSummary: null as RangeSummaryDto | null,
    last30DaysSummary: null as RangeSummaryDto | null,
    milestoneEvents: [] as MilestoneEventDto[],
    ready: false,
    loading: false,
  }),
  getters: {
    todayKey: () => dayKey(Date.now()),
    yearBounds: (s) => yearRange(s.year),
    totals: (s) => totals(s.daily),
    avgSessionsPerActiveDay(): number {
      return avgSessionsPerActiveDay(this.totals)
    },
    streakDays(s): number {
      return streakDays(s.streakDaily, dayKey(Date.now()))
    },
    weekDelta: (s) => weekDelta(s.thisWeekSummary?.activeMs ?? 0, s.lastWeekSummary?.activeMs ?? 0),
  },
  actions: {
    setYear(year: number) {
      this.year = year
    },
    async load(options: { year?: unknown } = {}) {
      if (this.loading) return
      if (typeof options.year === 'number' && Number.isFinite(options.year)) this.year = options.year
      this.loading = true
      try {
        const year = this.year
        const today = dayKey(Date.now())
        const [previous, current] = await Promise.all([
          services.readingStats.listYearDaily(year - 1),
          services.readingStats.listYearDaily(year),
        ])
        this.daily = current
        this.streakDaily = [...previous, ...current]
        const { startDay, endDay } = yearRange(year)
        this.yearSummary = await services.readingStats.getRangeSummary(span(startDay, endDay))
        const monday = weekStart(today)
        const [thisWeek, lastWeek] = await Promise.all([
          services.readingStats.getRangeSummary(span(monday, today)),
          services.readingStats.getRangeSummary(span(addDays(monday, -7), addDays(monday, -1))),
        ])
        this.thisWeekSummary = thisWeek
        this.lastWeekSummary = lastWeek
        this.last30DaysSummary = await services.readingStats.getRangeSummary(span(addDays(today, -29), today))
        this.milestoneEvents = await services.milestones.listYearEvents(year)
        this.ready = true
      } catch {
        /* what loaded so far stays shown */
      } finally {
        this.loading = false
      }
    },
  },
})
