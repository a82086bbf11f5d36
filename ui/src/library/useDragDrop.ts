// File drag-and-drop on the library page: native paths from the host where
// there is one, the window's own drag events in a plain browser.
import { onBeforeUnmount, onMounted, ref } from 'vue'
import { runtime } from '../services/runtime'

export function useDragDrop(onDrop: (paths: string[]) => void) {
  const dragging = ref(false)
  const cleanups: (() => void)[] = []
  let depth = 0

  const carriesFiles = (e: DragEvent) => {
    const dt = e.dataTransfer
    if (!dt) return false
    if (dt.files && dt.files.length > 0) return true
    if (Array.from(dt.items ?? []).some((i) => i.kind === 'file')) return true
    return Array.from(dt.types ?? []).includes('Files')
  }

  function on<K extends keyof WindowEventMap>(name: K, handler: (e: WindowEventMap[K]) => void) {
    window.addEventListener(name, handler, true)
    cleanups.push(() => window.removeEventListener(name, handler, true))
  }

  onMounted(() => {
    if (runtime.hasNativeDragDrop()) {
      cleanups.push(
        runtime.onDragDrop((e) => {
          if (e.type === 'enter' || e.type === 'over') dragging.value = true
          else if (e.type === 'leave') dragging.value = false
          else {
            dragging.value = false
            onDrop(e.paths)
          }
        }),
      )
      // The host delivers the paths; the page only stops the browser's own handling.
      for (const name of ['dragover', 'drop'] as const) on(name, (e) => carriesFiles(e) && e.preventDefault())
      return
    }
    on('dragenter', (e) => {
      if (!carriesFiles(e)) return
      e.preventDefault()
      depth += 1
      dragging.value = true
    })
    on('dragleave', (e) => {
      if (!carriesFiles(e)) return
      e.preventDefault()
      depth = Math.max(0, depth - 1)
      dragging.value = depth > 0
    })
    on('dragover', (e) => {
      if (!carriesFiles(e)) return
      e.preventDefault()
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy'
    })
    on('drop', (e) => {
      if (!carriesFiles(e)) return
      e.preventDefault()
      depth = 0
      dragging.value = false
      const files = Array.from(e.dataTransfer?.files ?? [])
      onDrop(files.map((f) => (f as File & { path?: string }).path ?? f.name))
    })
  })

  onBeforeUnmount(() => {
    for (const c of cleanups.splice(0)) c()
  })

  return { dragging }
}
