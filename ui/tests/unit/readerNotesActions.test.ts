import { describe, expect, it, vi } from 'vitest'
import { createNotesActions, type NotesEnv } from '../../src/reader/sidebar/notesActions'
import type { ReaderAnnotation } from '../../src/services/reader/types'

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key)
const item = (id: string) => ({ id }) as ReaderAnnotation

function setup(over: Partial<NotesEnv['store']> = {}, answer = true) {
  const deleted: string[] = []
  const store = {
    refreshAnnotations: vi.fn(async () => {}),
    updateNote: vi.fn(async () => ({})),
    deleteAnnotation: vi.fn(async (id: string) => {
      deleted.push(id)
    }),
    ...over,
  }
  const toast = { success: vi.fn(), error: vi.fn() }
  const env = {
    store,
    t,
    toast,
    writeClipboard: vi.fn(async () => {}),
    confirm: vi.fn(() => answer),
  }
  return { env, store, toast, deleted, actions: createNotesActions(env) }
}

describe('notes sidebar actions', () => {
  it('deletes many after one confirmation naming the count, one after the other', async () => {
    const { env, actions, deleted, toast } = setup()
    const before = vi.fn()
    expect(await actions.removeMany([item('a'), item('b'), item('c')], 'reader.notes.bulk.confirmDeleteAll', before)).toBe(true)
    expect(env.confirm).toHaveBeenCalledTimes(1)
    expect(env.confirm).toHaveBeenCalledWith('reader.notes.bulk.confirmDeleteAll {"count":3}')
    expect(before).toHaveBeenCalledWith(new Set(['a', 'b', 'c']))
    expect(deleted).toEqual(['a', 'b', 'c'])
    expect(toast.success).toHaveBeenCalledWith('reader.notes.toast.deleted')
  })

  it('asks nothing with nothing selected, deletes nothing when declined, and stops at the first failure', async () => {
    let { env, actions, deleted } = setup({}, false)
    expect(await actions.removeMany([], 'reader.notes.bulk.confirmDeleteSelected')).toBe(false)
    expect(env.confirm).not.toHaveBeenCalled()
    expect(await actions.removeMany([item('a')], 'reader.notes.bulk.confirmDeleteSelected')).toBe(false)
    expect(deleted).toEqual([])

    const failing = setup({
      deleteAnnotation: vi.fn(async (id: string) => {
        if (id === 'b') throw new Error('database is locked')
        failing.deleted.push(id)
      }),
    })
    ;({ actions } = failing)
    expect(await actions.removeMany([item('a'), item('b'), item('c')], 'reader.notes.bulk.confirmDeleteSelected')).toBe(false)
    expect(failing.deleted).toEqual(['a'])
    expect(failing.toast.error).toHaveBeenCalledWith('database is locked')
  })

  it('shows the fallback texts for failures without a message', async () => {
    const { actions, toast } = setup({
      refreshAnnotations: vi.fn(async () => Promise.reject({})),
      updateNote: vi.fn(async () => Promise.reject(new Error(''))),
      deleteAnnotation: vi.fn(async () => Promise.reject(null)),
    })
    await actions.refresh()
    expect(await actions.saveNote('a', 'text')).toBe(false)
    expect(await actions.remove('a')).toBe(false)
    expect(toast.error.mock.calls.map((c) => c[0])).toEqual([
      'reader.notes.toast.refreshFailed',
      'reader.annotation.noteSaveFailed',
      'reader.notes.toast.deleteFailed',
    ])
  })

  it('saves only non-blank notes and copies only non-empty texts', async () => {
    const { env, actions, store, toast } = setup()
    expect(await actions.saveNote('a', '  \n ')).toBe(false)
    expect(store.updateNote).not.toHaveBeenCalled()
    expect(await actions.saveNote('a', ' new text ')).toBe(true)
    expect(store.updateNote).toHaveBeenCalledWith('a', ' new text ')
    expect(await actions.copy('')).toBe(false)
    expect(env.writeClipboard).not.toHaveBeenCalled()
    env.writeClipboard.mockRejectedValueOnce(new DOMException('Write permission denied.', 'NotAllowedError'))
    expect(await actions.copy('x')).toBe(false)
    expect(toast.error).toHaveBeenLastCalledWith('Write permission denied.')
  })
})
