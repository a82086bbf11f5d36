// A dialog's code loads the first time it opens, not with the window: the
// dialog is mounted from then on, so it keeps its state and closes with its
// own transition.
import { ref, watch, type Ref } from 'vue'

/** True from the first moment `isOpen` is, for good. */
export function openedOnce(isOpen: () => boolean): Readonly<Ref<boolean>> {
  const opened = ref(isOpen())
  if (!opened.value) {
    const stop = watch(isOpen, (open) => {
      if (!open) return
      opened.value = true
      stop()
    })
  }
  return opened
}
