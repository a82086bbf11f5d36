import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createI18n } from 'vue-i18n'
import enUS from '../../src/shared/locales/en-US'

vi.mock('../../src/indexing/fullTextBuild', () => ({ ensureBookSearchIndex: vi.fn(async () => null) }))

import ReaderSearchOverlay from '../../src/reader/search/ReaderSearchOverlay.vue'
import { services } from '../../src/services'

describe('in-book search overlay', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it('renders snippets as text with only the match markers turned into <mark> elements', async () => {
    const query = vi.spyOn(services.search, 'queryBook').mockResolvedValue([
      {
        bookId: 'b',
        bookTitle: 'B',
        bookAuthor: null,
        format: 'pdf',
        chapterKey: 'page:3',
        chapterTitle: null,
        cfi: null,
        page: 3,
        snippet: '…<b>bold</b> &amp; <img src=x onerror="window.__pwned=1"> near the <mark>whale</mark>…',
        rank: -1,
      },
    ])
    const i18n = createI18n({ legacy: false, locale: 'en-US', messages: { 'en-US': enUS } })
    const wrapper = mount(ReaderSearchOverlay, {
      props: { bookId: 'b', bookFormat: 'pdf', open: true },
      global: { plugins: [i18n] },
      attachTo: document.body,
    })
    await flushPromises()
    await wrapper.get('[data-testid="book-search-input"]').setValue('whale')
    await vi.advanceTimersByTimeAsync(180)
    await flushPromises()

    expect(query).toHaveBeenCalledTimes(1)
    const snippet = wrapper.get('[data-testid="book-search-snippet"]').element
    expect([...snippet.querySelectorAll('*')].map((e) => e.tagName)).toEqual(['MARK'])
    expect(snippet.querySelector('mark')!.textContent).toBe('whale')
    expect(snippet.textContent).toBe('…<b>bold</b> &amp; <img src=x onerror="window.__pwned=1"> near the whale…')
    expect(wrapper.get('[data-testid="book-search-hit"]').text()).toContain('Page 3')
    wrapper.unmount()
  })
})
