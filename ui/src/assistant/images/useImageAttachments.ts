// The images attached to the question being written: added from the file
// chooser, pasted, dropped or captured; prepared one at a time; the first
// failure ends a batch with the screen's message, the file and the reason.
import { ref, shallowRef } from 'vue'
import type { ImageAttachment } from '../imageAttachment'
import { fileFailureDetail, imagesAllowed } from './imageRules'
import { attachmentFromFile } from './prepareImage'

export interface ImageAttachmentOptions {
  engine: () => string
  /** Catalogue text of a failed attachment. */
  failText: () => string
  /** Catalogue text for an engine that takes no images. */
  engineText: () => string
  warn: (text: string) => void
  error: (text: string) => void
}

export function useImageAttachments(options: ImageAttachmentOptions) {
  const images = shallowRef<ImageAttachment[]>([])
  const busy = ref(false)

  /** Whether the engine takes images; warns when it does not. */
  function allowed(): boolean {
    if (imagesAllowed(options.engine())) return true
    options.warn(options.engineText())
    return false
  }

  function add(image: ImageAttachment): void {
    images.value = [...images.value, image]
  }

  async function addBatch(files: File[]): Promise<void> {
    for (const file of files) {
      try {
        add(await attachmentFromFile(file))
      } catch (err) {
        const reason = err instanceof Error ? err.message : ''
        options.error(`${options.failText()}: ${fileFailureDetail(file, reason)}`)
        return
      }
    }
  }

  // Batches run one after another: a second paste or drop while one is prepared waits for it.
  let batches: Promise<void> = Promise.resolve()
  let pending = 0
  function addFiles(files: File[]): Promise<void> {
    if (!files.length || !allowed()) return Promise.resolve()
    pending += 1
    busy.value = true
    batches = batches.then(() => addBatch(files)).finally(() => {
      pending -= 1
      if (pending === 0) busy.value = false
    })
    return batches
  }

  /** Runs `work` with the busy flag set; its image, if any, is attached. */
  async function prepare(work: () => Promise<ImageAttachment | null>): Promise<ImageAttachment | null> {
    if (busy.value) return null
    busy.value = true
    try {
      const image = await work()
      if (image) add(image)
      return image
    } finally {
      busy.value = false
    }
  }

  function remove(id: string): void {
    images.value = images.value.filter((i) => i.id !== id)
  }

  function clear(): void {
    images.value = []
  }

  /** A paste that carries files attaches them instead of inserting text. */
  function onPaste(e: ClipboardEvent): void {
    const files = Array.from(e.clipboardData?.files ?? [])
    if (!files.length) return
    e.preventDefault()
    void addFiles(files)
  }

  function onDragOver(e: DragEvent): void {
    if (!Array.from(e.dataTransfer?.types ?? []).includes('Files')) return
    e.preventDefault()
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy'
  }

  function onDrop(e: DragEvent): void {
    const files = Array.from(e.dataTransfer?.files ?? [])
    if (!files.length) return
    e.preventDefault()
    void addFiles(files)
  }

  return { images, busy, allowed, add, addFiles, prepare, remove, clear, onPaste, onDragOver, onDrop }
}

export type ImageAttachments = ReturnType<typeof useImageAttachments>
