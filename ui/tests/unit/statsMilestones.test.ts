import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import MilestonesCard from '../../src/library/MilestonesCard.vue'
import type { MilestoneEventDto } from '../../src/services/types'
import enUS from '../../src/shared/locales/en-US'

const i18n = () => createI18n({ legacy: false, locale: 'en-US', messages: { 'en-US': enUS } })
const event = (id: string, kind: MilestoneEventDto['kind'], day: string, meta: Record<string, unknown>, occurredAt = 0): MilestoneEventDto => ({
  id,
  kind,
  day,
  occurredAt,
  meta,
})
const render = (events: MilestoneEventDto[]) => mount(MilestonesCard, { props: { events }, global: { plugins: [i18n()] } })

describe('milestones card', () => {
  it('lists the milestones newest first with their titles and authors, leaving out the empty ones', () => {
    const w = render([
      event('a', 'finish_book', '2026-02-01', { title: 'First Book', author: 'Ann Writer', bookId: 'b1', finishIndex: 1 }),
      event('b', 'read_hours', '2026-03-05', { hours: 10 }),
      event('c', 'finish_book', '2026-04-10', { title: 'First Book', author: '', bookId: 'b1', finishIndex: 2 }),
      event('d', 'streak_days', '2026-03-05', { days: 7 }, 5),
      event('e', 'finish_book', '2026-05-01', { title: '  ', bookId: 'b2', finishIndex: 1 }),
      event('f', 'read_hours', '2026-05-02', { hours: 0 }),
      event('g', 'streak_days', '2026-05-03', {}),
    ])
    expect(w.find('[data-card="milestones"]').text()).toContain('Milestones')
    const rows = w.findAll('[data-testid="milestone"]').map((r) => [r.find('.milestones__day').text(), r.find('.milestones__title').text(), r.find('.milestones__author').exists() ? r.find('.milestones__author').text() : null])
    expect(rows).toEqual([
      ['2026-04-10', 'Finished “First Book” (#2)', null],
      ['2026-03-05', 'Read 7 days in a row', null],
      ['2026-03-05', 'Read for 10 hours in total', null],
      ['2026-02-01', 'Finished “First Book”', 'Ann Writer'],
    ])
    expect(w.find('[data-testid="milestones-empty"]').exists()).toBe(false)
  })

  it('says there are no milestones yet when none is left to show', () => {
    const w = render([event('f', 'read_hours', '2026-05-02', { hours: 0 })])
    expect(w.findAll('[data-testid="milestone"]')).toHaveLength(0)
    expect(w.find('[data-testid="milestones-empty"]').text()).toBe('No milestones yet. Start today.')
  })
})
