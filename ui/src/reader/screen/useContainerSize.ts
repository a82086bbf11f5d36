// Size of an element, measured when asked and on every window resize.
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'
import type { Size } from '../screenLayout'

export function useContainerSize(el: Ref<HTMLElement | null | undefined>) {
  const size = ref<Size | null>(null)
  const measure = () => {
    const node = el.value
    if (!node) return
    const r = node.getBoundingClientRect()
    size.value = { width: r.width, height: r.height }
  }
  onMounted(() => {
    measure()
    window.addEventListener('resize', measure)
  })
  onBeforeUnmount(() => window.removeEventListener('resize', measure))
  return { size, measure }
}
