// The reading viewport's body element, shared with the floating toolbars inside it.
import { inject, provide, ref, type InjectionKey, type Ref } from 'vue'

const KEY: InjectionKey<Ref<HTMLElement | null>> = Symbol('readerViewportBody')

export function provideViewportBody(): Ref<HTMLElement | null> {
  const el = ref<HTMLElement | null>(null)
  provide(KEY, el)
  return el
}

export function useViewportBody(): Ref<HTMLElement | null> {
  return inject(KEY, ref<HTMLElement | null>(null))
}
