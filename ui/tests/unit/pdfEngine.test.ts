import { describe, expect, it } from 'vitest'
import { PdfEngine } from '../../src/services/reader/pdf/PdfEngine'
import { PdfAnnotations } from '../../src/services/reader/pdf/pdfAnnotations'
import { destinationPage, walkOutline } from '../../src/services/reader/pdf/pdfOutline'
import type { EngineAnnotation } from '../../src/services/reader/types'

const ref = (num: number) => ({ num, gen: 0 })

function fakeDoc(outline: unknown[] | null, named: Record<string, unknown[]> = {}) {
  return {
    getOutline: async () => outline,
    getDestination: async (name: string) => named[name] ?? null,
    getPageIndex: async (r: { num: number }) => {
      if (r.num === 99) throw new Error('Invalid pageIndex request.')
      return r.num - 10
    },
  }
}
const locator = (page: number) => ({ v: 1 as const, format: 'pdf' as const, payload: { page, totalPages: 9 } })

describe('PDF outline', () => {
  it('resolves explicit, named and numeric destinations', async () => {
    const doc = fakeDoc(null, { intro: [ref(12), { name: 'XYZ' }] })
    expect(await destinationPage(doc, [ref(14), { name: 'Fit' }])).toBe(5)
    expect(await destinationPage(doc, 'intro')).toBe(3)
    expect(await destinationPage(doc, [2, { name: 'Fit' }])).toBe(3)
    expect(await destinationPage(doc, 'missing')).toBe(0)
    expect(await destinationPage(doc, null)).toBe(0)
  })

  it('flattens the outline depth first with ids and labels for untitled entries', async () => {
    const doc = fakeDoc([
      { title: 'One', dest: [ref(10)], items: [{ title: 'One.a', dest: 'intro', items: [] }, { title: '', dest: [ref(13)], items: [] }] },
      { title: 'Two', dest: null, items: [] },
    ], { intro: [ref(11)] })
    const items = await walkOutline(doc, locator)
    expect(items.map((i) => [i.id, i.label, i.target.payload.page, i.depth])).toEqual([
      ['One', 'One', 1, 0],
      ['One.a', 'One.a', 2, 1],
      ['page:4:1', 'page:4:1', 4, 1],
      ['Two', 'Two', 1, 0],
    ])
  })

  it('walks a deeply nested outline without recursion and passes failures on', async () => {
    let node: Record<string, unknown> = { title: 'leaf', dest: [ref(10)], items: [] }
    for (let i = 0; i < 20000; i++) node = { title: `n${i}`, dest: [ref(10)], items: [node] }
    const items = await walkOutline(fakeDoc([node]), locator)
    expect(items).toHaveLength(20001)
    expect(items.at(-1)?.depth).toBe(20000)
    await expect(walkOutline(fakeDoc([{ title: 'bad', dest: [ref(99)], items: [] }]), locator)).rejects.toThrow()
  })
})

describe('PDF annotations before drawing', () => {
  const annotation = (id: string, payload: Record<string, unknown>): EngineAnnotation => ({
    id,
    range: { start: { v: 1, format: 'pdf', payload }, end: { v: 1, format: 'pdf', payload } } as EngineAnnotation['range'],
    style: { kind: 'highlight', colorSlot: 1 },
    palette: { highlightBgHex8: '#FFE5A4', underlineHex6: '#FFE5A4' },
  })
  const rect = { x: 0.1, y: 0.2, width: 0.3, height: 0.05 }

  it('keeps only annotations with a page and at least one valid rectangle', () => {
    const kept = new PdfAnnotations()
    expect(kept.add(annotation('ok', { page: 3, rects: [rect, { x: 'no', y: 0, width: 1, height: 1 }], rectBase: 'textLayer' }))).toEqual([3])
    expect(kept.add(annotation('page-base', { page: 3, rects: [rect], rectBase: 'layer' }))).toEqual([3])
    for (const [id, payload] of [
      ['no-page', { rects: [rect] }],
      ['no-rects', { page: 2 }],
      ['bad-rects', { page: 2, rects: [{ x: 1 }] }],
    ] as const) expect(kept.add(annotation(id, payload))).toEqual([])
    expect(kept.pages()).toEqual([3])
    expect(kept.onPage(3).map((a) => [a.id, a.rects, a.rectBase])).toEqual([
      ['ok', [rect], 'textLayer'],
      ['page-base', [rect], 'page'],
    ])
  })

  it('moves a replaced annotation to its new page and forgets emptied pages', () => {
    const kept = new PdfAnnotations()
    kept.add(annotation('a', { page: 1, rects: [rect] }))
    expect(kept.add(annotation('a', { page: 4, rects: [rect] }))).toEqual([1, 4])
    expect(kept.pages()).toEqual([4])
    expect(kept.remove('a')).toBe(4)
    expect(kept.remove('unknown')).toBeNull()
    expect(kept.pages()).toEqual([])
    expect(kept.onPage(4)).toEqual([])
  })

  it('answers page 1 of no pages before a document is open', () => {
    expect(new PdfEngine().getCurrentLocator()).toEqual({ v: 1, format: 'pdf', payload: { page: 1, totalPages: 0 } })
  })
})
