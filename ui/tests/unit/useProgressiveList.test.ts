import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { useProgressiveList } from '../../src/library/useProgressiveList'

function listOf(items: ReturnType<typeof ref<number[]>>) {
  let shown = 0
  const wrapper = mount(
    defineComponent({
      setup() {
        const visible = useProgressiveList(items as never, 10, 24)
        return () => {
          shown = (visible.value as number[]).length
          return h('div')
        }
      },
    }),
  )
  return { wrapper, shown: () => shown }
}

describe('progressive list', () => {
  afterEach(() => vi.useRealTimers())

  it('shows the first screenful at once and the rest in idle slices, and stops when unmounted', async () => {
    vi.useFakeTimers()
    const items = ref(Array.from({ length: 100 }, (_, i) => i))
    const a = listOf(items)
    expect(a.shown()).toBe(10)
    await vi.advanceTimersToNextTimerAsync()
    expect(a.shown()).toBe(34)
    await vi.runAllTimersAsync()
    expect(a.shown()).toBe(100)

    // A list that arrives after the mount, and a mount that ends mid-way.
    const later = ref<number[]>([])
    const b = listOf(later)
    later.value = Array.from({ length: 1000 }, (_, i) => i)
    await vi.advanceTimersToNextTimerAsync()
    expect(b.shown()).toBe(34)
    b.wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})
