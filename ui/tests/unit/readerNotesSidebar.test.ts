import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createI18n } from 'vue-i18n'
import { useReaderAnnotationsStore } from '../../src/reader/readerAnnotationsStore'
import { useReaderStore } from '../../src/reader/readerStore'
import ReaderNotesSidebar from '../../src/reader/sidebar/ReaderNotesSidebar.vue'
import type { ReaderAnnotation } from '../../src/services/reader/types'
import enUS from '../../src/shared/locales/en-US'

function ann(id: string, type: 'note' | 'highlight', excerpt: string, createdAt: number): ReaderAnnotation {
  const loc = { v: 1 as const, format: 'epub' as const, payload: {} }
  return {
    id,
    bookId: 'b',
    type,
    range: { start: loc, end: loc },
    style: { kind: type === 'note' ? 'squiggly' : 'highlight', colorSlot: type === 'note' ? 6 : 1 },
    noteText: type === 'note' ? `${excerpt} note` : null,
    excerpt,
    chapterKey: null,
    createdAt,
    updatedAt: createdAt,
    deletedAt: null,
  }
}

describe('reader notes sidebar', () => {
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(() => vi.restoreAllMocks())

  it('resets search and bulk mode on a tab change, and selects instead of jumping in bulk mode', async () => {
    const store = useReaderStore()
    useReaderAnnotationsStore().annotations = [ann('n1', 'note', 'alpha', 1), ann('n2', 'note', 'beta', 2), ann('h1', 'highlight', 'gamma', 3)]
    const go = vi.spyOn(store, 'goToAnnotation').mockResolvedValue()
    const i18n = createI18n({ legacy: false, locale: 'en-US', messages: { 'en-US': enUS } })
    const w = mount(ReaderNotesSidebar, { global: { plugins: [i18n] } })
    const titles = () => w.findAll('[data-testid="note-card-title"]').map((c) => c.text())

    expect(titles()).toEqual(['beta', 'alpha'])
    await w.get('[data-testid="note-card"]').trigger('click')
    expect(go).toHaveBeenCalledWith('n2')

    await w.get('[data-testid="notes-search-toggle"]').trigger('click')
    await w.get('[data-testid="notes-search"]').setValue('ALP')
    expect(titles()).toEqual(['alpha'])
    await w.get('[data-testid="notes-bulk-toggle"]').trigger('click')
    await w.get('[data-testid="note-card"]').trigger('click')
    expect(go).toHaveBeenCalledTimes(1)
    expect(w.get('[data-testid="notes-bulk-bar"]').text()).toContain('1 selected')

    await w.get('[data-testid="notes-tab-highlights"]').trigger('click')
    expect(w.find('[data-testid="notes-search"]').exists()).toBe(false)
    expect(w.find('[data-testid="notes-bulk-bar"]').exists()).toBe(false)
    expect(titles()).toEqual(['gamma'])

    // Back on thoughts the filter is gone; a filter that hides everything shows the empty text.
    await w.get('[data-testid="notes-tab-thoughts"]').trigger('click')
    expect(titles()).toEqual(['beta', 'alpha'])
    await w.get('[data-testid="notes-search-toggle"]').trigger('click')
    await w.get('[data-testid="notes-search"]').setValue('nothing like this')
    expect(w.get('[data-testid="notes-empty"]').text()).toContain(enUS.reader.notes.emptyThoughtsTitle)
    w.unmount()
  })
})
