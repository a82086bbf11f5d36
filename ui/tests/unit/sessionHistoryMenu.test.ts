import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import SessionHistoryMenu from '../../src/assistant/turns/SessionHistoryMenu.vue'
import enUS from '../../src/shared/locales/en-US'

describe('session history menu', () => {
  it('closes on Escape while open, and only then', async () => {
    const i18n = createI18n({ legacy: false, locale: 'en-US', messages: { 'en-US': enUS } })
    const w = mount(SessionHistoryMenu, {
      props: { open: true, sessions: [], activeId: null, anchor: null },
      global: { plugins: [i18n] },
      attachTo: document.body,
    })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))
    expect(w.emitted('close')).toHaveLength(1)

    await w.setProps({ open: false })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })
})
