import { describe, expect, it } from 'vitest'
import { slicesByWeight, StagedUpload, type StagedCalls } from '../../src/indexing/stagedUpload'
import { chunkChars, UPLOAD_PART_CHARS } from '../../src/indexing/fullTextUpload'

type Step = { call: string; items?: number[] }

/** Calls that record their order and fail or hang where told. */
function recorder(opts: { failAt?: string; slow?: boolean } = {}) {
  const steps: Step[] = []
  let running = 0
  let overlapped = false
  const step = async (call: string, items?: number[]) => {
    running += 1
    if (running > 1) overlapped = true
    steps.push(items ? { call, items: [...items] } : { call })
    await new Promise((r) => setTimeout(r, opts.slow ? 3 : 0))
    running -= 1
    if (opts.failAt === call || opts.failAt === `${call}:${steps.length}`) throw new Error(`${call} failed`)
  }
  const calls: StagedCalls<number, string> = {
    begin: () => step('begin'),
    append: (slice) => step('append', slice),
    commit: async () => {
      await step('commit')
      return 'state'
    },
  }
  return { calls, steps, overlapped: () => overlapped }
}

const slices = (steps: Step[]) => steps.filter((s) => s.call === 'append').map((s) => s.items)

describe('staged upload', () => {
  it.each([
    ['one light item per slice until the limit', [1, 1, 1, 1, 1], 2, [[1, 1], [1, 1], [1]]],
    ['a heavy item is a slice of its own', [1, 9, 1, 1], 3, [[1, 9], [1, 1]]],
    ['items that never fill a slice go at the end', [1, 1], 10, [[1, 1]]],
    ['exact fills', [2, 2, 2], 2, [[2], [2], [2]]],
  ])('%s', async (_name, weights, limit, want) => {
    const r = recorder()
    const upload = new StagedUpload(r.calls, { nextSlice: slicesByWeight(limit, (w: number) => w) })
    upload.add(weights)
    expect(await upload.finish()).toBe('state')
    expect(slices(r.steps)).toEqual(want)
    expect(r.steps[0].call).toBe('begin')
    expect(r.steps.at(-1)!.call).toBe('commit')
  })

  it('sends full slices while items still come, one call at a time, in order', async () => {
    const r = recorder({ slow: true })
    const upload = new StagedUpload(r.calls, { nextSlice: slicesByWeight(3, () => 1) })
    upload.add([1, 2])
    expect(r.steps).toEqual([]) // no full slice yet
    upload.add([3, 4, 5, 6, 7])
    await new Promise((r) => setTimeout(r, 1))
    expect(r.steps[0]).toEqual({ call: 'begin' })
    await upload.finish()
    expect(slices(r.steps)).toEqual([[1, 2, 3], [4, 5, 6], [7]])
    expect(r.overlapped()).toBe(false)
  })

  it.each([
    ['begin', ['begin']],
    ['append:3', ['begin', 'append', 'append']],
    ['commit', ['begin', 'append', 'append', 'append', 'append', 'commit']],
  ])('raises the first failure (%s) at finish and sends nothing after it', async (failAt, sent) => {
    const r = recorder({ failAt })
    const upload = new StagedUpload(r.calls, { nextSlice: slicesByWeight(1, () => 1) })
    upload.add([1, 2, 3])
    upload.add([4]) // sent unless a call failed before
    await expect(upload.finish()).rejects.toThrow(`${failAt.split(':')[0]} failed`)
    expect(r.steps.map((s) => s.call)).toEqual(sent)
  })

  it('an abandoned upload ends the call in flight, then sends nothing and never commits', async () => {
    const r = recorder({ slow: true })
    const upload = new StagedUpload(r.calls, { nextSlice: slicesByWeight(1, () => 1) })
    upload.add([1, 2, 3])
    await new Promise((r) => setTimeout(r, 0))
    await upload.abandon()
    upload.add([4])
    await new Promise((r) => setTimeout(r, 10))
    expect(r.steps.map((s) => s.call)).toEqual(['begin'])
  })

  it('pauses after each slice when asked', async () => {
    const r = recorder()
    const order: string[] = []
    const upload = new StagedUpload(
      { ...r.calls, append: async (s) => void order.push(`append ${s.join()}`) },
      { nextSlice: slicesByWeight(1, () => 1), pause: async () => void order.push('pause') },
    )
    upload.add([1, 2])
    await upload.finish()
    expect(order).toEqual(['append 1', 'pause', 'append 2', 'pause'])
  })
})

describe('full-text upload parts', () => {
  it('cut a long book into parts of about the part size, every chunk once and in order', () => {
    const chunks = Array.from({ length: 4000 }, (_, i) => ({
      chapterKey: `c${Math.floor(i / 20)}.xhtml`,
      chapterTitle: `Night ${i}`,
      cfi: `epubcfi(/6/${i}!/4/2/${i})`,
      text: 'x'.repeat(200 + ((i * 37) % 1800)),
    }))
    const next = slicesByWeight(UPLOAD_PART_CHARS, chunkChars)
    const waiting = [...chunks]
    const parts: (typeof chunks)[] = []
    for (let n = next(waiting); n > 0; n = next(waiting)) parts.push(waiting.splice(0, n))
    parts.push(waiting)
    expect(parts.flat()).toEqual(chunks)
    const json = parts.map((p) => JSON.stringify(p).length)
    // Each full part passes the size by less than one chunk, and the book's JSON is spread over many parts.
    for (const size of json.slice(0, -1)) expect(size).toBeGreaterThanOrEqual(UPLOAD_PART_CHARS * 0.8)
    for (const size of json) expect(size).toBeLessThan(UPLOAD_PART_CHARS + 2200)
    expect(parts.length).toBeGreaterThan(20)
  })
})
