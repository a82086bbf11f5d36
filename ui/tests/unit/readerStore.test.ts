import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { getHighlightScheme, schemePalette } from '../../src/services/reader/preferences'
import { useReaderAnnotationsStore } from '../../src/reader/readerAnnotationsStore'
import { useReaderPreferencesStore } from '../../src/reader/readerPreferencesStore'
import { useReaderStore } from '../../src/reader/readerStore'
import type { EngineAnnotation, LocationListener, ReaderEngine, ReaderLocator } from '../../src/services/reader/types'
import { services } from '../../src/services'
import { installFakeHost, removeFakeHost } from './fakeHost'

/** An engine that records what the store asks of it. */
function fakeEngine() {
  const log: string[] = []
  const location = new Set<LocationListener>()
  const engine: ReaderEngine & { log: string[]; relocate(l: ReaderLocator): void } = {
    format: 'epub',
    log,
    relocate: (l) => location.forEach((f) => f(l, 'c1.xhtml')),
    mount: () => log.push('mount'),
    open: async () => void log.push('open'),
    destroy: () => void log.push('destroy'),
    getCurrentLocator: () => ({ v: 1, format: 'epub', payload: { fraction: 0 } }),
    goTo: async (l) => void log.push(`goTo ${JSON.stringify(l.payload)}`),
    getToc: () => (log.push('toc'), []),
    onLocationChange: (f) => (location.add(f), () => location.delete(f)),
    onSelection: () => () => {},
    onAnnotationClick: () => () => {},
    onAnnotationHover: () => () => {},
    addAnnotation: async (a: EngineAnnotation) => void log.push(`draw ${a.id} ${a.palette.underlineHex6}`),
    removeAnnotation: async (id) => void log.push(`remove ${id}`),
    clearSelection: () => {},
    goLeft: async () => {},
    goRight: async () => {},
    applyPreferences: () => {},
  }
  return engine
}

const jewel = schemePalette(getHighlightScheme('jewel'), 1)
const note = (id: string, colorSlot: number, kind: string) => ({
  id,
  bookId: 'b1',
  type: kind === 'squiggly' ? 'note' : 'highlight',
  range: { start: { v: 1, format: 'epub', payload: { cfi: `epubcfi(/6/2!/4/${id})` } } },
  style: { kind, colorSlot },
  createdAt: 1,
  updatedAt: 1,
})

describe('reader store', () => {
  let engine: ReturnType<typeof fakeEngine>
  let host: ReturnType<typeof installFakeHost>
  let palette = jewel

  beforeEach(() => {
    setActivePinia(createPinia())
    engine = fakeEngine()
    vi.spyOn(services.reader, 'createEpubEngine').mockImplementation(async () => engine)
    palette = jewel
    host = installFakeHost({
      reader_get_book_file_path: () => '/data/library/books/b1/original.epub',
      reader_get_reading_position: () => ({ bookId: 'b1', locator: { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/4)' } }, updatedAt: 1 }),
      reader_list_annotations: () => [note('n1', 6, 'squiggly'), note('h1', 2, 'highlight'), note('x1', 9, 'highlight')],
      reader_get_highlight_palette: () => palette,
      reader_upsert_highlight_palette_slot: (a) => {
        const { slot, highlightBgHex8, underlineHex6 } = a.args as { slot: number; highlightBgHex8: string; underlineHex6: string }
        palette = [...palette.filter((p) => p.slot !== slot), { slot, highlightBgHex8, underlineHex6, updatedAt: 2 }]
        return { ok: true }
      },
      reader_set_reading_position: () => ({ ok: true }),
      stats_apply_daily_deltas: () => ({ ok: true }),
    })
  })

  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
    removeFakeHost()
  })

  it('refuses to open unmounted and to annotate without a book', async () => {
    const store = useReaderStore()
    await expect(store.open('b1')).rejects.toThrow('Reader is not mounted')
    await expect(store.createHighlight(note('h', 1, 'highlight').range as never, { kind: 'highlight', colorSlot: 1 })).rejects.toThrow(
      'No active book',
    )
  })

  it('opens a book: rewrites a stale palette, restores the position after the contents, draws notes last', async () => {
    const store = useReaderStore()
    await store.mount(document.createElement('div'))
    await store.open('b1')
    expect(store.status).toBe('ready')
    expect(store.openUrl).toBe('zinth-asset://localhost/%2Fdata%2Flibrary%2Fbooks%2Fb1%2Foriginal.epub')
    const upserts = host.calls.filter((c) => c.cmd === 'reader_upsert_highlight_palette_slot')
    expect(upserts.map((c) => (c.args.args as { underlineHex6: string }).underlineHex6)).toEqual(getHighlightScheme('sunrise').colors)
    const log = engine.log.filter((l) => !l.startsWith('mount'))
    expect(log).toEqual(['open', 'toc', 'goTo {"cfi":"epubcfi(/6/4)"}', 'draw h1 #C7F2E1', 'draw n1 #F8C9E4'])
    expect(useReaderAnnotationsStore().annotations.map((a) => a.id)).toEqual(['n1', 'h1', 'x1'])
  })

  it('saves the position once, 400 ms after the last of a burst of page turns, and counts the reading time', async () => {
    const store = useReaderStore()
    await store.mount(document.createElement('div'))
    await store.open('b1')
    vi.useFakeTimers()
    const at = (page: number): ReaderLocator => ({ v: 1, format: 'epub', payload: { fraction: page / 10, page, totalPages: 10 } })
    engine.relocate(at(1))
    await vi.advanceTimersByTimeAsync(300)
    engine.relocate(at(2))
    await vi.advanceTimersByTimeAsync(300)
    engine.relocate(at(3))
    await vi.advanceTimersByTimeAsync(399)
    const saves = () => host.calls.filter((c) => c.cmd === 'reader_set_reading_position')
    expect(saves()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(10)
    expect(saves()).toHaveLength(1)
    expect((saves()[0].args.args as { position: { locator: ReaderLocator } }).position.locator).toEqual(at(3))
    expect(store.page).toBe(3)
    await vi.advanceTimersByTimeAsync(2000)
    const deltas = host.calls.filter((c) => c.cmd === 'stats_apply_daily_deltas')
    expect(deltas).toHaveLength(1)
    const [d] = (deltas[0].args.args as { deltas: { addActiveMs: number; addSessions: number; bookIds: string[] }[] }).deltas
    expect(d).toMatchObject({ addActiveMs: 600, addSessions: 1, bookIds: ['b1'] })
  })

  it('applies a preference change at once and saves the record once, 250 ms after the last; a reset drops the pending save', async () => {
    const applied: string[] = []
    engine.applyPreferences = (p) => void applied.push(`${p.theme} ${p.fontSize}`)
    const store = useReaderStore()
    await store.mount(document.createElement('div'))
    vi.useFakeTimers()
    const saved = () =>
      host.calls.filter((c) => c.cmd === 'app_kv_set' && c.args.key === 'tolvan.settings.readerPreferences').map((c) => c.args.value)
    store.setReadingTheme('dark')
    store.setReadingFontSize(99)
    expect(applied.slice(-2)).toEqual(['dark 20', 'dark 34'])
    await vi.advanceTimersByTimeAsync(249)
    expect(saved()).toEqual([])
    await vi.advanceTimersByTimeAsync(10)
    expect(saved()).toMatchObject([{ theme: 'dark', fontSize: 34 }])
    store.setReadingTheme('sepia')
    const resetting = store.resetReadingPreferences()
    await vi.advanceTimersByTimeAsync(500)
    await resetting
    expect(saved()).toMatchObject([{ theme: 'dark' }, { theme: 'original', fontSize: 20 }])
    expect([useReaderPreferencesStore().preferences.theme, applied.at(-1)]).toEqual(['original', 'original 20'])
  })

  describe('engine switches: the newest call wins', () => {
    /** An EPUB engine creation that finishes when the test says so. */
    function slowEpub() {
      let started!: () => void
      let finish!: () => void
      const begun = new Promise<void>((r) => (started = r))
      const made = new Promise<void>((r) => (finish = r))
      vi.spyOn(services.reader, 'createEpubEngine').mockImplementation(async () => (started(), await made, engine))
      return { begun, finish }
    }
    const pdfEngine = () => {
      const pdf = { ...fakeEngine(), format: 'pdf' as const }
      vi.spyOn(services.reader, 'createPdfEngine').mockImplementation(async () => pdf)
      return pdf
    }
    const lifecycle = (log: string[]) => log.filter((l) => l === 'mount' || l === 'open' || l === 'destroy')

    it('destroys an engine made for a superseded mount without mounting it, and opens once in the newer one', async () => {
      const { begun, finish } = slowEpub()
      const pdf = pdfEngine()
      const store = useReaderStore()
      const el = document.createElement('div')
      const first = store.mount(el, 'epub')
      await begun
      const second = store.mount(el, 'pdf').then(() => store.open('b1', 'pdf'))
      finish()
      await Promise.all([first, second])
      expect(engine.log).toEqual(['destroy'])
      expect(lifecycle(pdf.log)).toEqual(['mount', 'mount', 'open'])
      expect(store.getEngine()).toBe(pdf)
      expect([store.status, store.bookFormat]).toEqual(['ready', 'pdf'])
    })

    it('stops an open that a newer mount overtook, and drops an engine still being made at destroy', async () => {
      const pdf = pdfEngine()
      let reached!: () => void
      let answer!: (url: string) => void
      const atUrl = new Promise<void>((r) => (reached = r))
      vi.spyOn(services.reader, 'getBookOpenUrl').mockImplementation(() => (reached(), new Promise((r) => (answer = r))))
      const store = useReaderStore()
      const el = document.createElement('div')
      await store.mount(el, 'epub')
      const overtaken = store.open('b1', 'epub')
      await atUrl
      await store.mount(el, 'pdf')
      answer('zinth-asset://localhost/b1')
      await overtaken
      expect(engine.log).toEqual(['mount', 'mount', 'destroy'])
      expect(lifecycle(pdf.log)).toEqual(['mount'])
      expect(useReaderAnnotationsStore().annotations).toEqual([])

      const { begun, finish } = slowEpub()
      engine.log.length = 0
      const late = store.mount(el, 'epub')
      await begun
      store.destroy()
      finish()
      await late
      expect(engine.log).toEqual(['destroy'])
      expect(store.getEngine()).toBeNull()
      expect(store.mounted).toBe(false)
    })
  })
})
