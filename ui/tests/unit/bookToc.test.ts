import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useNotesStore } from '../../src/library/notesStore'
import { services } from '../../src/services'

function fakeEngine(toc: unknown[], { failOpen = false } = {}) {
  return {
    mount: vi.fn(),
    applyPreferences: vi.fn(),
    open: vi.fn(async () => {
      if (failOpen) throw new Error('broken book')
    }),
    getToc: vi.fn(async () => toc),
    destroy: vi.fn(),
  }
}

describe('chapter labels from a hidden reader', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.spyOn(services.reader, 'getBookOpenUrl').mockResolvedValue('zinth-asset://book.epub')
  })
  afterEach(() => vi.restoreAllMocks())

  it('reads the contents once in a hidden container and tears it down', async () => {
    const engine = fakeEngine([{ id: 'n1', label: ' One ', href: 'Text/ch%201.xhtml', depth: 0, target: {} }])
    const create = vi.spyOn(services.reader, 'createEpubEngine').mockImplementation((async () => engine) as never)
    const notes = useNotesStore()
    let seen: HTMLElement | undefined
    engine.mount.mockImplementation((el: HTMLElement) => (seen = el))
    await Promise.all([notes.ensureTocLoaded({ id: 'b', format: 'epub' }), notes.ensureTocLoaded({ id: 'b', format: 'epub' })])
    expect(create).toHaveBeenCalledTimes(1)
    expect(seen?.dataset.tolvanNotesToc).toBe('1')
    expect(seen?.isConnected).toBe(false)
    expect(engine.destroy).toHaveBeenCalled()
    expect(engine.applyPreferences.mock.calls[0][0]).toMatchObject({ readingMode: 'scroll', fontSize: 16 })
    expect(engine.open).toHaveBeenCalledWith({ bookId: 'b', filePath: 'zinth-asset://book.epub' })
    expect(notes.getTocLabel('b', 'Text/ch 1.xhtml#x')).toBe('One')
  })

  it('stores nothing for a book that cannot be opened, so a later call tries again', async () => {
    const broken = fakeEngine([], { failOpen: true })
    const create = vi.spyOn(services.reader, 'createEpubEngine').mockImplementation((async () => broken) as never)
    const notes = useNotesStore()
    await notes.ensureTocLoaded({ id: 'b', format: 'epub' })
    expect(notes.tocLabels.b).toBeUndefined()
    expect(broken.destroy).toHaveBeenCalled()
    create.mockImplementation((async () => fakeEngine([{ id: 'p', label: 'Part', target: { payload: { page: 3 } } }])) as never)
    const pdf = vi.spyOn(services.reader, 'createPdfEngine').mockImplementation((async () => fakeEngine([{ id: 'p', label: 'Part', target: { payload: { page: 3 } } }])) as never)
    await notes.ensureTocLoaded({ id: 'b', format: 'pdf' })
    expect(pdf).toHaveBeenCalledTimes(1)
    expect(notes.getPdfChapterLabel('b', 'page:7')).toBe('Part')
  })
})
