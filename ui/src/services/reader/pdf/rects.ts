// Rectangle arithmetic of PDF selections and highlight boxes. Selections are
// stored as rectangles normalised (0..1) to a base box of the page; when a page
// is drawn they are projected onto its annotation layer, near-duplicates are
// merged and the pieces of one text line are joined into one box.

export interface Rect {
  x: number
  y: number
  width: number
  height: number
}

/** A box in client coordinates, as `getBoundingClientRect` answers it. */
export interface ClientBox {
  left: number
  top: number
  width: number
  height: number
}

const clamp01 = (n: number) => Math.min(1, Math.max(0, n))

/** Clamps every member into 0..1 and drops empty boxes and boxes pushed onto the far edge. */
export function clampNormalizedRects(rects: Rect[]): Rect[] {
  const out: Rect[] = []
  for (const r of rects) {
    const c = { x: clamp01(r.x), y: clamp01(r.y), width: clamp01(r.width), height: clamp01(r.height) }
    if (c.width === 0 || c.height === 0 || c.x === 1 || c.y === 1) continue
    out.push(c)
  }
  return out
}

/** Client boxes of a selection, relative to and divided by the base box. */
export function normalizeClientBoxes(boxes: ClientBox[], base: ClientBox): Rect[] {
  if (!(base.width > 0) || !(base.height > 0)) return []
  return clampNormalizedRects(
    boxes.map((b) => ({
      x: (b.left - base.left) / base.width,
      y: (b.top - base.top) / base.height,
      width: b.width / base.width,
      height: b.height / base.height,
    })),
  )
}

/** Keeps the rectangles whose four members convert to finite numbers. */
export function parseStoredRects(value: unknown): Rect[] {
  if (!Array.isArray(value)) return []
  const out: Rect[] = []
  for (const item of value) {
    if (!item || typeof item !== 'object') continue
    const o = item as Record<string, unknown>
    const r = { x: Number(o.x), y: Number(o.y), width: Number(o.width), height: Number(o.height) }
    if (o.x === null || o.y === null || o.width === null || o.height === null) continue
    if ([r.x, r.y, r.width, r.height].every(Number.isFinite)) out.push(r)
  }
  return out
}

const right = (r: Rect) => r.x + r.width
const bottom = (r: Rect) => r.y + r.height

function union(a: Rect, b: Rect): Rect {
  const x = Math.min(a.x, b.x)
  const y = Math.min(a.y, b.y)
  return { x, y, width: Math.max(right(a), right(b)) - x, height: Math.max(bottom(a), bottom(b)) - y }
}

/** Two layer-pixel rectangles that cover (almost) the same area. */
export function isNearDuplicate(a: Rect, b: Rect): boolean {
  const edgesClose =
    Math.abs(a.x - b.x) <= 1 &&
    Math.abs(a.y - b.y) <= 1 &&
    Math.abs(right(a) - right(b)) <= 1 &&
    Math.abs(bottom(a) - bottom(b)) <= 1
  if (edgesClose) return true
  const smaller = a.width * a.height <= b.width * b.height ? a : b
  if (!(smaller.width * smaller.height > 0)) return false
  const overlapW = Math.min(right(a), right(b)) - Math.max(a.x, b.x)
  const overlapH = Math.min(bottom(a), bottom(b)) - Math.max(a.y, b.y)
  const minW = Math.min(a.width, b.width)
  const minH = Math.min(a.height, b.height)
  return overlapW >= 1 && overlapH >= 1 && overlapW > 0.95 * minW && overlapH > 0.95 * minH
}

/** Merges each near-duplicate into the rectangle kept before it. */
export function mergeNearDuplicates(rects: Rect[]): Rect[] {
  const kept: Rect[] = []
  for (const r of rects) {
    const i = kept.findIndex((k) => isNearDuplicate(k, r))
    if (i >= 0) kept[i] = union(kept[i], r)
    else kept.push({ ...r })
  }
  return kept
}

interface Line {
  centre: number
  height: number
  members: Rect[]
}

/** Joins the pieces of each text line that touch or nearly touch (layer pixels). */
export function joinLines(rects: Rect[]): Rect[] {
  const lines: Line[] = []
  for (const r of rects) {
    const c = r.y + r.height / 2
    let best: Line | null = null
    let bestDist = Infinity
    for (const line of lines) {
      const dist = Math.abs(line.centre - c)
      const limit = Math.max(1, 0.15 * Math.min(line.height, r.height))
      if (dist <= limit && dist < bestDist) {
        best = line
        bestDist = dist
      }
    }
    if (best) {
      const n = best.members.length
      best.centre = (best.centre * n + c) / (n + 1)
      best.height = (best.height * n + r.height) / (n + 1)
      best.members.push(r)
    } else {
      lines.push({ centre: c, height: r.height, members: [r] })
    }
  }
  const out: Rect[] = []
  for (const line of lines) {
    const sorted = [...line.members].sort((a, b) => a.x - b.x || a.y - b.y)
    let cur = { ...sorted[0] }
    for (const next of sorted.slice(1)) {
      const gap = next.x - right(cur)
      const allowed = Math.max(1, 0.25 * Math.max(1, Math.min(cur.height, next.height)))
      if (gap <= allowed) cur = union(cur, next)
      else {
        out.push(cur)
        cur = { ...next }
      }
    }
    out.push(cur)
  }
  return out
}

/**
 * The boxes to draw on a layer of the given pixel size from rectangles already
 * projected into layer pixels: merged, joined per line, normalised back.
 */
export function layoutLayerRects(pixelRects: Rect[], layerWidth: number, layerHeight: number): Rect[] {
  if (!(layerWidth > 0) || !(layerHeight > 0)) return []
  const joined = joinLines(mergeNearDuplicates(pixelRects))
  return clampNormalizedRects(
    joined.map((r) => ({
      x: r.x / layerWidth,
      y: r.y / layerHeight,
      width: r.width / layerWidth,
      height: r.height / layerHeight,
    })),
  )
}
