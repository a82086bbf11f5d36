import { describe, expect, it } from 'vitest'
import { joinLines, layoutLayerRects, mergeNearDuplicates, normalizeClientBoxes, parseStoredRects } from '../../src/services/reader/pdf/rects'

const r = (x: number, y: number, width: number, height: number) => ({ x, y, width, height })
const fix = (n: number) => Math.round(n * 1e6) / 1e6
const round = (q: { x: number; y: number; width: number; height: number }) => r(fix(q.x), fix(q.y), fix(q.width), fix(q.height))

describe('selection rectangles', () => {
  it('normalises client boxes to the base box, clamps and drops empty or edge boxes', () => {
    const base = { left: 100, top: 50, width: 400, height: 200 }
    const rects = normalizeClientBoxes(
      [
        { left: 140, top: 70, width: 200, height: 20 },
        { left: 80, top: 60, width: 40, height: 10 }, // starts left of the page
        { left: 300, top: 100, width: 0, height: 10 }, // empty
        { left: 520, top: 100, width: 30, height: 10 }, // beyond the right edge
      ],
      base,
    )
    expect(rects).toEqual([r(0.1, 0.1, 0.5, 0.1), r(0, 0.05, 0.1, 0.05)])
    expect(normalizeClientBoxes([{ left: 0, top: 0, width: 1, height: 1 }], { left: 0, top: 0, width: 0, height: 10 })).toEqual([])
  })

  it('keeps stored rectangles whose members are all finite numbers', () => {
    expect(parseStoredRects([r(0.1, 0.2, 0.3, 0.4), { x: '0.5', y: 0, width: 0.1, height: 0.1 }, { x: 'a', y: 0, width: 1, height: 1 }, { x: 0, y: 0, width: 1 }, null])).toEqual([
      r(0.1, 0.2, 0.3, 0.4),
      r(0.5, 0, 0.1, 0.1),
    ])
    expect(parseStoredRects('nope')).toEqual([])
  })
})

describe('highlight boxes on a layer', () => {
  it('merges near-duplicates into the box kept before them', () => {
    // A text span's element box and its text box: the same area within a pixel.
    const merged = mergeNearDuplicates([r(10, 10, 100, 20), r(10.5, 10.4, 99.8, 20.3), r(10, 40, 100, 20)])
    expect(merged.map(round)).toEqual([r(10, 10, 100.3, 20.7), r(10, 40, 100, 20)])
    // Overlapping by more than 95 % of the smaller box.
    expect(mergeNearDuplicates([r(0, 0, 100, 20), r(2, 0.5, 50, 19)])).toHaveLength(1)
    expect(mergeNearDuplicates([r(0, 0, 100, 20), r(60, 0, 50, 20)])).toHaveLength(2)
  })

  it('joins touching pieces of one line and keeps lines and far pieces apart', () => {
    const joined = joinLines([r(10, 100, 50, 20), r(62, 101, 40, 18), r(200, 100, 30, 20), r(10, 130, 80, 20)])
    expect(joined).toEqual([r(10, 100, 92, 20), r(200, 100, 30, 20), r(10, 130, 80, 20)])
  })

  it('lays out rectangles as fractions of the layer', () => {
    const out = layoutLayerRects([r(100, 50, 200, 20), r(300, 51, 100, 18), r(100, 80, 100, 20)], 1000, 500)
    expect(out.map(round)).toEqual([r(0.1, 0.1, 0.3, 0.04), r(0.1, 0.16, 0.1, 0.04)])
    expect(layoutLayerRects([r(0, 0, 10, 10)], 0, 100)).toEqual([])
  })
})
