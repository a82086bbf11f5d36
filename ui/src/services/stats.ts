// Reading statistics, milestones and the spaced review: neutral answers outside the shell.
import { isDesktopRuntime } from './runtime'
import type { Shell } from './shell'
import type {
  ApplyDailyDeltaDto,
  DailyStatDto,
  MilestoneEventDto,
  RangeSummaryDto,
  RoamOverviewDto,
  RoamQueueItemDto,
} from './types'

const clampInt = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.floor(n)))

export function createReadingStatsService(shell: Shell) {
  return {
    async applyDailyDeltas(deltas: ApplyDailyDeltaDto[]): Promise<void> {
      if (!isDesktopRuntime() || deltas.length === 0) return
      await shell.invoke('stats_apply_daily_deltas', { args: { deltas } })
    },
    async listYearDaily(year: number): Promise<DailyStatDto[]> {
      if (!isDesktopRuntime()) return []
      return shell.invoke<DailyStatDto[]>('stats_list_year_daily', { args: { year } })
    },
    async getRangeSummary(range: { startDay: string; endDay: string; startAtMs: number; endAtMs: number }) {
      if (!isDesktopRuntime()) {
        const zero: RangeSummaryDto = {
          activeMs: 0, sessions: 0, activeDays: 0, distinctBooks: 0, highlightCount: 0, noteCount: 0, noteChars: 0,
        }
        return zero
      }
      const { startDay, endDay, startAtMs, endAtMs } = range
      return shell.invoke<RangeSummaryDto>('stats_get_range_summary', { args: { startDay, endDay, startAtMs, endAtMs } })
    },
  }
}

export function createMilestonesService(shell: Shell) {
  return {
    async listYearEvents(year: number): Promise<MilestoneEventDto[]> {
      if (!isDesktopRuntime()) return []
      return shell.invoke<MilestoneEventDto[]>('milestones_list_year_events', { args: { year } })
    },
  }
}

export function createRoamService(shell: Shell) {
  return {
    async getOverview(): Promise<RoamOverviewDto> {
      if (!isDesktopRuntime()) return { dueCount: 0 }
      return shell.invoke<RoamOverviewDto>('roam_get_overview', {})
    },
    async listQueue(limit: number): Promise<RoamQueueItemDto[]> {
      if (!isDesktopRuntime()) return []
      const n = Number.isFinite(limit) ? clampInt(limit, 1, 20) : 1
      return shell.invoke<RoamQueueItemDto[]>('roam_list_queue', { args: { limit: n } })
    },
    async applyAction(a: { annotationId: string; action: string; sessionId?: string | null }): Promise<void> {
      if (!isDesktopRuntime()) return
      const args: Record<string, unknown> = { annotationId: a.annotationId, action: a.action }
      if (a.sessionId !== undefined && a.sessionId !== null) args.sessionId = a.sessionId
      await shell.invoke('roam_apply_action', { args })
    },
  }
}
