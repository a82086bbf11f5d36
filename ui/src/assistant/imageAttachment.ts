// Images attached to a question: read, scaled to a longest edge, split into
// media type and Base64, and joined again for thumbnails.

export interface ImageAttachment {
  id: string
  kind: 'upload' | 'reader_page' | 'reader_view'
  label: string
  mediaType: string
  dataBase64: string
  width: number
  height: number
  page?: number
}

export const ATTACHMENT_EDGE_LIMIT = 1600

export interface ScaledImage {
  dataUrl: string
  width: number
  height: number
}

export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('file_read_failed')))
    reader.onerror = () => reject(new Error('file_read_failed'))
    reader.readAsDataURL(file)
  })
}

/** Target size for a longest edge of `limit`; null when the image is small enough. */
export function scaledSize(width: number, height: number, limit: number): { width: number; height: number } | null {
  const longest = Math.max(width, height)
  if (!(limit > 0) || longest <= limit) return null
  const k = limit / longest
  return { width: Math.max(1, Math.round(width * k)), height: Math.max(1, Math.round(height * k)) }
}

function loadImage(dataUrl: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image()
    img.onload = () => resolve(img)
    img.onerror = () => reject(new Error('image_load_failed'))
    img.src = dataUrl
  })
}

function drawPng(source: CanvasImageSource, width: number, height: number): string {
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const ctx = canvas.getContext('2d')
  if (!ctx) throw new Error('canvas_context_missing')
  ctx.drawImage(source, 0, 0, width, height)
  return canvas.toDataURL('image/png')
}

/** `alwaysPng` re-encodes an image that needs no scaling too (a format the engines do not take). */
export async function scaleDataUrl(dataUrl: string, limit: number, alwaysPng = false): Promise<ScaledImage> {
  const img = await loadImage(dataUrl)
  const w = img.naturalWidth
  const h = img.naturalHeight
  if (!(w > 0) || !(h > 0)) throw new Error('image_load_failed')
  const size = scaledSize(w, h, limit)
  if (!size && !alwaysPng) return { dataUrl, width: w, height: h }
  const out = size ?? { width: w, height: h }
  return { dataUrl: drawPng(img, out.width, out.height), ...out }
}

export function scaleCanvas(canvas: HTMLCanvasElement, limit: number): ScaledImage {
  const size = scaledSize(canvas.width, canvas.height, limit) ?? { width: canvas.width, height: canvas.height }
  return { dataUrl: drawPng(canvas, size.width, size.height), ...size }
}

export function splitDataUrl(dataUrl: string): { mediaType: string; dataBase64: string } | null {
  const m = /^data:([^;,]+);base64,(.*)$/s.exec(dataUrl.trim())
  if (!m || !m[2]) return null
  return { mediaType: m[1], dataBase64: m[2] }
}

export function joinDataUrl(mediaType: string, dataBase64: string): string {
  return `data:${mediaType};base64,${dataBase64}`
}
