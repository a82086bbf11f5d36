// The reader panel's capture: the layer over the reader's container, then the
// dragged rectangle made into an image and attached.
import { ref } from 'vue'
import type { Rect } from './imageRules'
import { captureRegion, type CaptureSources } from './regionCapture'
import type { ImageAttachments } from './useImageAttachments'

export interface RegionCaptureOptions {
  images: ImageAttachments
  /** What to capture from, read when the drag ends; null without a reader. */
  sources: () => CaptureSources | null
  failText: () => string
  error: (text: string) => void
}

export function useRegionCapture(options: RegionCaptureOptions) {
  /** The container's rectangle while the layer is shown. */
  const box = ref<Rect | null>(null)

  function start(): void {
    if (!options.images.allowed()) return
    const el = options.sources()?.container
    const r = el?.getBoundingClientRect()
    if (!r || !(r.width > 0) || !(r.height > 0)) {
      options.error(options.failText())
      return
    }
    box.value = { x: r.left, y: r.top, width: r.width, height: r.height }
  }

  async function done(rect: Rect | null): Promise<void> {
    box.value = null
    if (!rect) return
    const sources = options.sources()
    let ok = false
    try {
      ok = !!sources && !!(await options.images.prepare(() => captureRegion(rect, sources)))
    } catch {
      ok = false
    }
    if (!ok) options.error(options.failText())
  }

  function close(): void {
    box.value = null
  }

  return { box, start, done, close }
}
