// Zoom steps of the enlarged diagram view.
export const ZOOM_MIN = 0.4
export const ZOOM_MAX = 5

const round = (z: number) => Math.round(z * 100) / 100

export function zoomBy(current: number, delta: number): number {
  return round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, current + delta)))
}

/** Draws an SVG over white and answers PNG bytes, or null when it cannot be drawn. */
export async function svgToPng(svg: SVGSVGElement): Promise<Blob | null> {
  const clone = svg.cloneNode(true) as SVGSVGElement
  clone.setAttribute('xmlns', 'http://www.w3.org/2000/svg')
  const text = new XMLSerializer().serializeToString(clone)
  const url = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`
  const img = new Image()
  const loaded = await new Promise<boolean>((resolve) => {
    img.onload = () => resolve(true)
    img.onerror = () => resolve(false)
    img.src = url
  })
  if (!loaded) return null
  const canvas = document.createElement('canvas')
  canvas.width = img.naturalWidth || 1920
  canvas.height = img.naturalHeight || 1080
  const ctx = canvas.getContext('2d')
  if (!ctx) return null
  ctx.fillStyle = '#ffffff'
  ctx.fillRect(0, 0, canvas.width, canvas.height)
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height)
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b), 'image/png'))
}

export function downloadBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob)
  const a = document.createElement('a')
  a.href = url
  a.download = name
  document.body.appendChild(a)
  a.click()
  a.remove()
  setTimeout(() => URL.revokeObjectURL(url), 1000)
}
