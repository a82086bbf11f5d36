// What an assistant accepts as an image, and the geometry of a region capture:
// the dragged rectangle, its overlap with a page canvas or a book frame, and
// the canvas pixels it covers. No DOM here; the callers measure and draw.

/** Images go only to the coding-agent engines. */
export const IMAGE_ENGINES: readonly string[] = ['claude_code', 'codex']

/** A chosen, pasted or dropped file larger than this is refused before it is read. */
export const MAX_IMAGE_FILE_BYTES = 32 * 1024 * 1024

/** Formats the engines take as they are; any other image is re-encoded as PNG. */
export const SENDABLE_IMAGE_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/gif', 'image/webp']

/** A dragged rectangle smaller than this in either direction gives no image. */
export const MIN_CAPTURE_EDGE = 4

export interface Rect {
  x: number
  y: number
  width: number
  height: number
}

export interface FileFacts {
  name: string
  type: string
  size: number
}

export type FileCheck = { ok: true } | { ok: false; reason: 'image_type_unsupported' | 'image_file_too_large' }

export function imagesAllowed(engine: string): boolean {
  return IMAGE_ENGINES.includes(engine)
}

/** Whether a file may be read as an image: an image type, and not larger than the limit. */
export function checkImageFile(file: FileFacts): FileCheck {
  if (!/^image\//i.test(file.type ?? '')) return { ok: false, reason: 'image_type_unsupported' }
  if (!(file.size <= MAX_IMAGE_FILE_BYTES)) return { ok: false, reason: 'image_file_too_large' }
  return { ok: true }
}

/** Whether an image of this media type is sent as it is when it needs no scaling. */
export function keepsOwnFormat(mediaType: string): boolean {
  return SENDABLE_IMAGE_TYPES.includes(mediaType.toLowerCase())
}

/** The short text after the failure message: the file's name and why. */
export function fileFailureDetail(file: FileFacts, reason: string): string {
  const name = file.name || '?'
  if (reason === 'image_file_too_large') {
    const mb = (n: number) => (Math.round((n / (1024 * 1024)) * 10) / 10).toString()
    return `${name} (${mb(file.size)} MB > ${mb(MAX_IMAGE_FILE_BYTES)} MB)`
  }
  if (reason === 'image_type_unsupported') return file.type ? `${name} (${file.type})` : name
  return name
}

/** The rectangle spanned by two pointer positions. */
export function dragRect(a: { x: number; y: number }, b: { x: number; y: number }): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) }
}

export function isCaptureSize(r: Rect): boolean {
  return r.width >= MIN_CAPTURE_EDGE && r.height >= MIN_CAPTURE_EDGE
}

/** The overlap of two rectangles; null when they do not overlap by more than `min` in both directions. */
export function intersect(a: Rect, b: Rect, min = 0): Rect | null {
  const x = Math.max(a.x, b.x)
  const y = Math.max(a.y, b.y)
  const right = Math.min(a.x + a.width, b.x + b.width)
  const bottom = Math.min(a.y + a.height, b.y + b.height)
  if (!(right - x > min) || !(bottom - y > min)) return null
  return { x, y, width: right - x, height: bottom - y }
}

/**
 * The canvas pixels under a screen rectangle: the overlap with the canvas's box
 * on screen, mapped by the ratio of its pixel size to its screen size. Null when
 * the overlap is 1 px or less in either direction.
 */
export function canvasCrop(
  rect: Rect,
  canvasBox: Rect,
  pixels: { width: number; height: number },
): { sx: number; sy: number; sw: number; sh: number } | null {
  const hit = intersect(rect, canvasBox, 1)
  if (!hit || !(canvasBox.width > 0) || !(canvasBox.height > 0)) return null
  const kx = pixels.width / canvasBox.width
  const ky = pixels.height / canvasBox.height
  const sx = Math.max(0, Math.round((hit.x - canvasBox.x) * kx))
  const sy = Math.max(0, Math.round((hit.y - canvasBox.y) * ky))
  const sw = Math.max(0, Math.min(pixels.width - sx, Math.round(hit.width * kx)))
  const sh = Math.max(0, Math.min(pixels.height - sy, Math.round(hit.height * ky)))
  if (sw < 1 || sh < 1) return null
  return { sx, sy, sw, sh }
}

/** A screen rectangle in the coordinates of a frame's document (moved by the frame's scroll). */
export function frameRegion(rect: Rect, frameBox: Rect, scroll: { x: number; y: number }): Rect | null {
  const hit = intersect(rect, frameBox)
  if (!hit) return null
  return { x: hit.x - frameBox.x + scroll.x, y: hit.y - frameBox.y + scroll.y, width: hit.width, height: hit.height }
}

/** The frame whose box overlaps the rectangle most; -1 when none does. */
export function bestFrame(rect: Rect, boxes: Rect[]): number {
  let best = -1
  let area = 0
  boxes.forEach((box, i) => {
    const hit = intersect(rect, box)
    const a = hit ? hit.width * hit.height : 0
    if (a > area) {
      area = a
      best = i
    }
  })
  return best
}

/** The image files of a paste or drop; `others` counts the files that are not images. */
export function pickImageFiles<T extends { type: string }>(files: ArrayLike<T> | null | undefined): { images: T[]; others: T[] } {
  const images: T[] = []
  const others: T[] = []
  for (const f of Array.from(files ?? [])) (/^image\//i.test(f.type ?? '') ? images : others).push(f)
  return { images, others }
}
