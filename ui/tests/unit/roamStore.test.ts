import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useRoamStore } from '../../src/library/roamStore'
import { services } from '../../src/services'
import { installFakeHost, removeFakeHost } from './fakeHost'

const card = (n: number) => ({
  annotationId: `a${n}`,
  bookId: 'b1',
  bookTitle: 'Book',
  chapterKey: null,
  excerpt: `excerpt ${n}`,
  noteText: `idea ${n}`,
  dueDay: '2026-01-01',
  repetitions: 0,
})

describe('flashcard review session', () => {
  let host: ReturnType<typeof installFakeHost>
  let failAction = false
  let queue = [card(1), card(2), card(3), card(4), card(5)]

  const events = () => (host.kv.get('tolvan.analytics.events') as { name: string; payload: Record<string, unknown> }[]) ?? []
  const named = (name: string) => events().filter((e) => e.name === name)
  const sent = () => host.commands().filter((c) => c.cmd === 'roam_apply_action').map((c) => (c.args.args as { action: string }).action)

  beforeEach(async () => {
    localStorage.clear()
    setActivePinia(createPinia())
    failAction = false
    queue = [card(1), card(2), card(3), card(4), card(5)]
    host = installFakeHost({
      roam_get_overview: () => ({ dueCount: 37 }),
      roam_list_queue: () => queue,
      roam_apply_action: () => (failAction ? Promise.reject('database is locked') : 'ok'),
      reader_update_note_text: (a) => ({ ...card(1), noteText: (a.args as { noteText: string }).noteText }),
    })
  })
  afterEach(() => {
    vi.useRealTimers()
    removeFakeHost()
  })

  async function open() {
    const roam = useRoamStore()
    await roam.loadOverview()
    await roam.openOverlay()
    return roam
  }

  it('opens with the due count, at most ten cards asked for, and records the start', async () => {
    const roam = await open()
    expect(roam.overview.dueCount).toBe(37)
    expect(roam.total).toBe(5)
    expect(host.commands().find((c) => c.cmd === 'roam_list_queue')?.args).toEqual({ args: { limit: 10 } })
    await services.analytics.flush()
    expect(named('roam_session_start')[0]?.payload).toMatchObject({ due_count: 37, max_limit: 10 })
  })

  it('a double press sends one action; remember reveals; skip moves on unrevealed', async () => {
    const roam = await open()
    roam.markImpression('a1')
    await Promise.all([roam.applyAction('a1', 'remember'), roam.applyAction('a1', 'remember')])
    expect(sent()).toEqual(['remember'])
    expect(roam.isRevealed('a1')).toBe(true)
    expect(roam.currentIndex).toBe(0)
    roam.nextCard()
    await roam.applyAction('a2', 'skip')
    expect(roam.isRevealed('a2')).toBe(false)
    expect(roam.currentIndex).toBe(2)
  })

  it('a failed action leaves the card answerable and the streak unchanged', async () => {
    const roam = await open()
    failAction = true
    await expect(roam.applyAction('a1', 'forget')).rejects.toThrow()
    expect(roam.getAction('a1')).toBeNull()
    expect(roam.isRevealed('a1')).toBe(false)
    expect(roam.forgetStreak).toBe(0)
    failAction = false
    await roam.applyAction('a1', 'forget')
    expect(roam.forgetStreak).toBe(1)
    expect(roam.isRevealed('a1')).toBe(true)
  })

  it.each([
    ['three forgets open the prompt, a fourth again', ['forget', 'forget', 'forget', 'forget'], [false, false, true, true]],
    ['remember in between restarts the count', ['forget', 'forget', 'remember', 'forget'], [false, false, false, false]],
    ['skip in between restarts the count', ['forget', 'skip', 'forget', 'forget'], [false, false, false, false]],
  ])('%s', async (_n, actions, prompts) => {
    const roam = await open()
    const seen: boolean[] = []
    for (const [i, action] of actions.entries()) {
      roam.forgetPromptOpen = false
      roam.currentIndex = i
      await roam.applyAction(`a${i + 1}`, action as 'forget')
      seen.push(roam.forgetPromptOpen)
    }
    expect(seen).toEqual(prompts)
  })

  it('mute today holds for later sessions of the day and ends the next day', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: new Date(2026, 2, 7, 22, 0) })
    let roam = await open()
    for (let i = 1; i <= 3; i++) await roam.applyAction(`a${i}`, 'forget')
    expect(roam.forgetPromptOpen).toBe(true)
    roam.muteForgetPromptToday()
    await roam.applyAction('a4', 'forget')
    expect(roam.forgetPromptOpen).toBe(false)
    roam.closeOverlay()
    await roam.openOverlay()
    for (let i = 1; i <= 3; i++) await roam.applyAction(`a${i}`, 'forget')
    expect(roam.forgetPromptOpen).toBe(false)
    roam.closeOverlay()
    vi.setSystemTime(new Date(2026, 2, 8, 9, 0))
    roam = useRoamStore()
    await roam.openOverlay()
    for (let i = 1; i <= 3; i++) await roam.applyAction(`a${i}`, 'forget')
    expect(roam.forgetPromptOpen).toBe(true)
  })

  it('skip on the last card neither moves nor reveals', async () => {
    queue = [card(1)]
    const roam = await open()
    await roam.applyAction('a1', 'skip')
    expect(roam.currentIndex).toBe(0)
    expect(roam.isRevealed('a1')).toBe(false)
    expect(roam.getAction('a1')).toBe('skip')
  })

  it('the end event counts 2 remembered, 1 forgotten, 1 skipped', async () => {
    const roam = await open()
    await roam.applyAction('a1', 'remember')
    await roam.applyAction('a2', 'remember')
    await roam.applyAction('a3', 'forget')
    await roam.applyAction('a4', 'skip')
    const session = roam.sessionId
    roam.closeOverlay()
    const mine = (name: string) => named(name).filter((e) => e.payload.session_id === session)
    await services.analytics.flush()
    expect(mine('roam_session_end')[0]?.payload).toMatchObject({
      reviewed_count: 4,
      remembered_count: 2,
      forgot_count: 1,
      skipped_count: 1,
    })
    expect(mine('roam_card_action').map((e) => e.payload.grade)).toEqual([4, 4, 2, null])
  })

  it('saves an idea of only spaces as the empty text', async () => {
    const roam = await open()
    await roam.updateIdea('a1', '   ')
    const call = host.commands().find((c) => c.cmd === 'reader_update_note_text')
    expect(call?.args).toEqual({ args: { annotationId: 'a1', noteText: '' } })
    expect(roam.queue[0].noteText).toBe('')
  })

  it('a failing queue load leaves the layer open and empty', async () => {
    host = installFakeHost({ roam_list_queue: () => Promise.reject('boom') })
    const roam = useRoamStore()
    await roam.openOverlay()
    expect(roam.overlayOpen).toBe(true)
    expect(roam.current).toBeNull()
    expect(roam.loading).toBe(false)
  })
})
