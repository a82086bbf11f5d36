import { beforeEach, describe, expect, it, vi } from 'vitest'
import {
  bestFrame,
  canvasCrop,
  checkImageFile,
  dragRect,
  fileFailureDetail,
  frameRegion,
  imagesAllowed,
  isCaptureSize,
  keepsOwnFormat,
  MAX_IMAGE_FILE_BYTES,
  pickImageFiles,
} from '../../src/assistant/images/imageRules'

const prepared = vi.hoisted(() => ({ calls: [] as string[], fail: new Set<string>() }))
vi.mock('../../src/assistant/images/prepareImage', () => ({
  attachmentFromFile: async (file: File) => {
    prepared.calls.push(file.name)
    if (prepared.fail.has(file.name)) throw new Error('image_load_failed')
    if (!file.type.startsWith('image/')) throw new Error('image_type_unsupported')
    return { id: file.name, kind: 'upload', label: file.name, mediaType: file.type, dataBase64: 'AA==', width: 1, height: 1 }
  },
}))
const { useImageAttachments } = await import('../../src/assistant/images/useImageAttachments')

describe('image files', () => {
  it.each([
    ['a PNG', { name: 'a.png', type: 'image/png', size: 1000 }, { ok: true }],
    ['an upper-case type', { name: 'a.JPG', type: 'IMAGE/JPEG', size: 1000 }, { ok: true }],
    ['exactly the size limit', { name: 'big.png', type: 'image/png', size: MAX_IMAGE_FILE_BYTES }, { ok: true }],
    ['one byte over the limit', { name: 'big.png', type: 'image/png', size: MAX_IMAGE_FILE_BYTES + 1 }, { ok: false, reason: 'image_file_too_large' }],
    ['a PDF', { name: 'a.pdf', type: 'application/pdf', size: 10 }, { ok: false, reason: 'image_type_unsupported' }],
    ['no type at all', { name: 'noext', type: '', size: 10 }, { ok: false, reason: 'image_type_unsupported' }],
  ])('%s', (_name, file, want) => {
    expect(checkImageFile(file)).toEqual(want)
  })

  it('keeps the formats the engines take and re-encodes the others', () => {
    expect(['image/png', 'image/JPEG', 'image/gif', 'image/webp'].map(keepsOwnFormat)).toEqual([true, true, true, true])
    expect(['image/svg+xml', 'image/bmp', 'image/tiff', 'image/avif', ''].map(keepsOwnFormat)).toEqual([false, false, false, false, false])
  })

  it('names the file and the reason in the failure text', () => {
    expect(fileFailureDetail({ name: 'cam.png', type: 'image/png', size: 48.2 * 1024 * 1024 }, 'image_file_too_large')).toBe('cam.png (48.2 MB > 32 MB)')
    expect(fileFailureDetail({ name: 'notes.pdf', type: 'application/pdf', size: 1 }, 'image_type_unsupported')).toBe('notes.pdf (application/pdf)')
    expect(fileFailureDetail({ name: 'x.png', type: 'image/png', size: 1 }, 'image_load_failed')).toBe('x.png')
  })

  it('offers images only on the coding-agent engines', () => {
    expect(['claude_code', 'codex', 'zinth', 'claude_code_cli', ''].map(imagesAllowed)).toEqual([true, true, false, false, false])
  })

  it('tells the image files of a paste or drop from the others', () => {
    const files = [{ type: 'image/png', n: 1 }, { type: 'text/plain', n: 2 }, { type: 'image/webp', n: 3 }]
    const { images, others } = pickImageFiles(files)
    expect(images.map((f) => f.n)).toEqual([1, 3])
    expect(others.map((f) => f.n)).toEqual([2])
    expect(pickImageFiles(null)).toEqual({ images: [], others: [] })
  })
})

describe('capture geometry', () => {
  it.each([
    ['dragged up and left', { x: 50, y: 60 }, { x: 10, y: 20 }, { x: 10, y: 20, width: 40, height: 40 }, true],
    ['3 x 50 px is too small', { x: 0, y: 0 }, { x: 3, y: 50 }, { x: 0, y: 0, width: 3, height: 50 }, false],
    ['4 x 4 px is enough', { x: 5, y: 5 }, { x: 9, y: 9 }, { x: 5, y: 5, width: 4, height: 4 }, true],
  ])('%s', (_name, a, b, rect, usable) => {
    expect(dragRect(a, b)).toEqual(rect)
    expect(isCaptureSize(dragRect(a, b))).toBe(usable)
  })

  // A page canvas shown at 400 x 500 px on screen with 800 x 1000 pixels (device pixel ratio 2).
  const canvasBox = { x: 100, y: 50, width: 400, height: 500 }
  const pixels = { width: 800, height: 1000 }
  it.each([
    ['inside the page', { x: 150, y: 100, width: 100, height: 50 }, { sx: 100, sy: 100, sw: 200, sh: 100 }],
    ['cut at the page edge', { x: 450, y: 500, width: 200, height: 200 }, { sx: 700, sy: 900, sw: 100, sh: 100 }],
    ['over the whole page and more', { x: 0, y: 0, width: 2000, height: 2000 }, { sx: 0, sy: 0, sw: 800, sh: 1000 }],
    ['outside the page', { x: 600, y: 50, width: 100, height: 100 }, null],
    ['overlapping by 1 px only', { x: 499, y: 60, width: 100, height: 100 }, null],
    ['overlapping by 1.5 px', { x: 498.5, y: 60, width: 100, height: 100 }, { sx: 797, sy: 20, sw: 3, sh: 200 }],
  ])('PDF crop %s', (_name, rect, want) => {
    expect(canvasCrop(rect, canvasBox, pixels)).toEqual(want)
  })

  it('maps a rectangle into the frame document, moved by its scroll', () => {
    // A paginated section: its frame starts 1200 px left of the screen's edge.
    const frame = { x: -1200, y: 40, width: 3000, height: 600 }
    expect(frameRegion({ x: 100, y: 100, width: 200, height: 80 }, frame, { x: 0, y: 0 })).toEqual({ x: 1300, y: 60, width: 200, height: 80 })
    expect(frameRegion({ x: 100, y: 100, width: 200, height: 80 }, frame, { x: 0, y: 900 })).toEqual({ x: 1300, y: 960, width: 200, height: 80 })
    expect(frameRegion({ x: 100, y: 0, width: 200, height: 30 }, frame, { x: 0, y: 0 })).toBeNull()
  })

  it('picks the frame of a spread that holds most of the rectangle', () => {
    const left = { x: 0, y: 0, width: 400, height: 600 }
    const right = { x: 400, y: 0, width: 400, height: 600 }
    expect(bestFrame({ x: 350, y: 10, width: 200, height: 100 }, [left, right])).toBe(1)
    expect(bestFrame({ x: 300, y: 10, width: 150, height: 100 }, [left, right])).toBe(0)
    expect(bestFrame({ x: 900, y: 10, width: 50, height: 50 }, [left, right])).toBe(-1)
  })
})

describe('attaching images', () => {
  const file = (name: string, type = 'image/png') => new File(['x'], name, { type })
  let engine = 'codex'
  const said = { warn: [] as string[], error: [] as string[] }
  const make = () =>
    useImageAttachments({
      engine: () => engine,
      failText: () => 'Could not add the image',
      engineText: () => 'Images need Claude Code or Codex',
      warn: (t) => said.warn.push(t),
      error: (t) => said.error.push(t),
    })
  beforeEach(() => {
    engine = 'codex'
    said.warn = []
    said.error = []
    prepared.calls = []
    prepared.fail = new Set()
  })

  it('adds several files in order and removes one', async () => {
    const box = make()
    await box.addFiles([file('a.png'), file('b.png')])
    expect(box.images.value.map((i) => i.label)).toEqual(['a.png', 'b.png'])
    box.remove('a.png')
    expect(box.images.value.map((i) => i.label)).toEqual(['b.png'])
    expect(box.busy.value).toBe(false)
  })

  it('runs a second batch after the one being prepared instead of dropping it', async () => {
    const box = make()
    const first = box.addFiles([file('a.png'), file('b.png')])
    const second = box.addFiles([file('c.png')])
    expect(box.busy.value).toBe(true)
    await Promise.all([first, second])
    expect(box.images.value.map((i) => i.label)).toEqual(['a.png', 'b.png', 'c.png'])
    expect(box.busy.value).toBe(false)
  })

  it('ends a batch at its first failure, keeping what came before', async () => {
    const box = make()
    prepared.fail.add('b.png')
    await box.addFiles([file('a.png'), file('b.png'), file('c.png')])
    expect(box.images.value.map((i) => i.label)).toEqual(['a.png'])
    expect(prepared.calls).toEqual(['a.png', 'b.png'])
    expect(said.error).toEqual(['Could not add the image: b.png'])
  })

  it('warns and adds nothing on an engine that takes no images', async () => {
    engine = 'zinth'
    const box = make()
    await box.addFiles([file('a.png')])
    expect(box.images.value).toEqual([])
    expect(prepared.calls).toEqual([])
    expect(said.warn).toEqual(['Images need Claude Code or Codex'])
  })

  it('takes pasted and dropped files; a paste without files keeps its text', async () => {
    const box = make()
    const withFiles = (files: File[]) => ({ files, types: ['Files'] }) as unknown as DataTransfer
    const paste = { clipboardData: withFiles([file('p.png')]), preventDefault: vi.fn() } as unknown as ClipboardEvent
    box.onPaste(paste)
    const textOnly = { clipboardData: { files: [], types: ['text/plain'] }, preventDefault: vi.fn() } as unknown as ClipboardEvent
    box.onPaste(textOnly)
    expect(textOnly.preventDefault).not.toHaveBeenCalled()
    await vi.waitFor(() => expect(box.images.value.map((i) => i.label)).toEqual(['p.png']))
    const drop = { dataTransfer: withFiles([file('d.png'), file('notes.txt', 'text/plain')]), preventDefault: vi.fn() } as unknown as DragEvent
    box.onDrop(drop)
    expect(drop.preventDefault).toHaveBeenCalled()
    await vi.waitFor(() => expect(said.error).toEqual(['Could not add the image: notes.txt (text/plain)']))
    expect(box.images.value.map((i) => i.label)).toEqual(['p.png', 'd.png'])
  })
})
