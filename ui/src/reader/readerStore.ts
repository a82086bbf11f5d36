// The reader screen's one shared state: the engine of the open book, its
// position and the reading-time accounting fed by page changes. The
// preferences and the annotations with their palette are stores of their own
// (readerPreferencesStore, readerAnnotationsStore), read there; this store
// joins them to the engine.
import { defineStore, storeToRefs } from 'pinia'
import { computed, markRaw, ref, shallowRef } from 'vue'
import { services } from '../services'
import { useReaderAnnotationsStore, type OpenBook } from './readerAnnotationsStore'
import { useReaderPreferencesStore } from './readerPreferencesStore'
import { ReadingTimeTracker } from './readingTime'
import type {
  AnnotationPointer,
  ReaderAnnotation,
  ReaderAnnotationStyle,
  ReaderEngine,
  ReaderFormat,
  ReaderLocator,
  ReaderLocatorRange,
  ReaderPreferences,
  ReaderSelection,
  ReaderTocItem,
} from '../services/reader/types'

export const POSITION_SAVE_DELAY_MS = 400

export type ReaderStatus = 'idle' | 'opening' | 'ready' | 'error'

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n)
const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err))

export const useReaderStore = defineStore('reader', () => {
  const status = ref<ReaderStatus>('idle')
  const error = ref<string | null>(null)
  const mounted = ref(false)
  const containerEl = shallowRef<HTMLElement | null>(null)
  const bookId = ref<string | null>(null)
  const bookFormat = ref<ReaderFormat>('epub')
  const openUrl = ref<string | null>(null)
  const locator = shallowRef<ReaderLocator | null>(null)
  const chapterKey = ref<string | null>(null)
  const selection = shallowRef<ReaderSelection | null>(null)
  const toc = shallowRef<ReaderTocItem[]>([])
  const marks = useReaderAnnotationsStore()
  const { annotations, activeAnnotationId } = storeToRefs(marks)
  const { clearActiveAnnotation, clearHoveredAnnotation } = marks
  const prefs = useReaderPreferencesStore()
  const { preferences, preferencesReady, highlightPresetId } = storeToRefs(prefs)

  const ready = computed(() => status.value === 'ready')
  const page = computed(() => {
    const p = (locator.value?.payload as { page?: unknown } | undefined)?.page
    return finite(p) ? p : null
  })
  const totalPages = computed(() => {
    const p = (locator.value?.payload as { totalPages?: unknown } | undefined)?.totalPages
    return finite(p) ? p : null
  })

  // ---- private ---------------------------------------------------------------

  let engine: ReaderEngine | null = null
  let unsubs: (() => void)[] = []
  // Every mount, open and destroy takes the next ticket; work of an older ticket stops at its
  // next step, so the newest call owns the screen. Engines are switched one at a time.
  let ticket = 0
  let engineQueue: Promise<unknown> = Promise.resolve()
  let positionTimer: ReturnType<typeof setTimeout> | null = null
  const readingTime = new ReadingTimeTracker({ send: (deltas) => services.readingStats.applyDailyDeltas(deltas) })
  const currentEngine = () => engine
  const openBook = (): OpenBook => ({ engine: currentEngine, bookId: bookId.value, chapterKey: chapterKey.value })

  function sendPosition(id: string, loc: ReaderLocator): Promise<void> {
    return services.reader.setReadingPosition({ bookId: id, locator: loc, updatedAt: Date.now() }).catch(() => {})
  }

  function cancelPositionSave() {
    if (positionTimer !== null) clearTimeout(positionTimer)
    positionTimer = null
  }

  function schedulePositionSave(id: string, loc: ReaderLocator) {
    cancelPositionSave()
    positionTimer = setTimeout(() => {
      positionTimer = null
      void sendPosition(id, loc)
    }, POSITION_SAVE_DELAY_MS)
  }

  function handleLocation(loc: ReaderLocator, key: string | null) {
    locator.value = loc
    chapterKey.value = key ?? null
    const id = bookId.value
    if (!id) return
    schedulePositionSave(id, loc)
    readingTime.notePage(id, (loc.payload as { page?: unknown }).page)
  }

  function handleSelection(sel: ReaderSelection | null) {
    selection.value = sel
    if (sel) {
      clearActiveAnnotation()
      clearHoveredAnnotation()
    }
  }

  function handleAnnotationClick(p: AnnotationPointer | null) {
    if (!p) return clearActiveAnnotation()
    marks.activate(p)
    selection.value = null
    engine?.clearSelection()
  }

  function handleAnnotationHover(p: AnnotationPointer | null) {
    if (activeAnnotationId.value || selection.value) return clearHoveredAnnotation()
    marks.hover(p)
  }

  function unsubscribe() {
    for (const off of unsubs) off()
    unsubs = []
  }

  async function destroyEngine(e: ReaderEngine) {
    try {
      await e.destroy()
    } catch {
      /* torn down already */
    }
  }

  /**
   * The engine of `format` for the call holding `mine`, or null once a newer call took over.
   * Switches run one after the other; an engine made for a superseded call is destroyed
   * before anything mounts it.
   */
  function ensureEngine(format: ReaderFormat, mine: number): Promise<ReaderEngine | null> {
    const run = engineQueue.then(() => switchEngine(format, mine))
    engineQueue = run.catch(() => {})
    return run
  }

  async function switchEngine(format: ReaderFormat, mine: number): Promise<ReaderEngine | null> {
    if (mine !== ticket) return null
    if (engine && engine.format === format) return engine
    if (engine) {
      unsubscribe()
      const old = engine
      engine = null
      await destroyEngine(old)
    }
    const next = markRaw(
      format === 'pdf' ? await services.reader.createPdfEngine() : await services.reader.createEpubEngine(),
    ) as ReaderEngine
    if (mine !== ticket) {
      await destroyEngine(next)
      return null
    }
    unsubs = [
      next.onLocationChange(handleLocation),
      next.onSelection(handleSelection),
      next.onAnnotationClick(handleAnnotationClick),
      next.onAnnotationHover(handleAnnotationHover),
    ]
    engine = next
    try {
      await next.applyPreferences(preferences.value)
    } catch {
      /* the engine applies them again once a book is open */
    }
    return next
  }

  // ---- palette ---------------------------------------------------------------------

  const loadPalette = () => marks.loadPalette(highlightPresetId.value)

  async function reloadPalette() {
    await loadPalette()
    await marks.redrawAll(currentEngine)
  }

  // ---- lifecycle -------------------------------------------------------------------

  /** Mounts the engine of `format`; does nothing once a newer mount, open or destroy was called. */
  async function mount(container: HTMLElement, format: ReaderFormat = 'epub') {
    const mine = ++ticket
    containerEl.value = container
    if (!preferencesReady.value) await loadPreferences()
    const e = await ensureEngine(format, mine)
    if (!e || mine !== ticket) return
    e.mount(container)
    mounted.value = true
  }

  /** Opens a book; a newer mount, open or destroy stops it quietly, leaving the state to the newer call. */
  async function open(id: string, format: ReaderFormat = 'epub') {
    if (!mounted.value || !engine || !containerEl.value) throw new Error('Reader is not mounted')
    const mine = ++ticket
    const current = () => mine === ticket
    const e = await ensureEngine(format, mine)
    if (!e || !current() || !containerEl.value) return
    e.mount(containerEl.value)
    status.value = 'opening'
    error.value = null
    bookId.value = id
    bookFormat.value = format
    readingTime.reset(id)
    selection.value = null
    clearActiveAnnotation()
    clearHoveredAnnotation()
    try {
      const [url, position, list] = await Promise.all([
        services.reader.getBookOpenUrl(id),
        services.reader.getReadingPosition(id),
        services.reader.listAnnotations(id),
      ])
      await loadPalette()
      if (!current()) return
      openUrl.value = url
      try {
        await e.applyPreferences(preferences.value)
      } catch {
        /* ignored */
      }
      await e.open({ bookId: id, filePath: url })
      if (!current()) return
      let contents: ReaderTocItem[]
      try {
        contents = await e.getToc()
      } catch {
        contents = []
      }
      if (!current()) return
      toc.value = contents
      const saved = position?.locator as ReaderLocator | undefined
      if (saved && typeof saved === 'object' && saved.payload) await e.goTo(saved)
      if (!current()) return
      await marks.show(currentEngine, (list ?? []) as unknown as ReaderAnnotation[])
      if (!current()) return
      status.value = 'ready'
    } catch (err) {
      if (!current()) return
      status.value = 'error'
      error.value = messageOf(err)
      throw err
    }
  }

  function destroy() {
    ticket++
    const id = bookId.value
    const loc = locator.value
    if (id && loc) void sendPosition(id, loc)
    cancelPositionSave()
    unsubscribe()
    const e = engine
    engine = null
    if (e) {
      try {
        void Promise.resolve(e.destroy()).catch(() => {})
      } catch {
        /* torn down already */
      }
    }
    mounted.value = false
    containerEl.value = null
    bookId.value = null
    openUrl.value = null
    locator.value = null
    chapterKey.value = null
    selection.value = null
    error.value = null
    status.value = 'idle'
    toc.value = []
    marks.clear()
    void flushReadingActivity()
  }

  async function flushPosition() {
    const id = bookId.value
    const loc = locator.value
    if (!id || !loc) return
    cancelPositionSave()
    await sendPosition(id, loc)
  }

  async function flushReadingActivity() {
    try {
      await readingTime.flush()
    } catch {
      /* merged back; goes with the next flush */
    }
  }

  // ---- preferences -------------------------------------------------------------------

  async function applyToEngine() {
    try {
      await engine?.applyPreferences(preferences.value)
    } catch {
      /* ignored */
    }
  }

  function loadPreferences() {
    return prefs.load(async () => {
      await applyToEngine()
      await loadPalette()
    })
  }

  function change(patch: Partial<ReaderPreferences>) {
    prefs.change(patch)
    void applyToEngine()
    prefs.scheduleSave()
  }

  const setReadingTheme = (theme: string) => change({ theme })
  const setReadingFontFamily = (fontFamily: string) => change({ fontFamily })
  const setReadingFontSize = (fontSize: number) => change({ fontSize })
  const setPdfZoom = (pdfZoom: ReaderPreferences['pdfZoom']) => change({ pdfZoom })
  const setReadingMode = (readingMode: string) => change({ readingMode })

  async function setHighlightPreset(id: string) {
    if (id === preferences.value.highlightPresetId) return
    change({ highlightPresetId: id })
    await reloadPalette()
  }

  function setHighlightMode(mode: string) {
    if (mode === preferences.value.highlightMode) return
    change({ highlightMode: mode })
  }

  async function resetReadingPreferences() {
    await prefs.reset()
    await applyToEngine()
    await reloadPalette()
  }

  // ---- annotations -------------------------------------------------------------------

  const createHighlight = (range: ReaderLocatorRange, style: ReaderAnnotationStyle, excerpt?: string) =>
    marks.create(openBook(), 'highlight', range, style, excerpt)

  const createNote = (range: ReaderLocatorRange, noteText: string, style: ReaderAnnotationStyle, excerpt?: string) =>
    marks.create(openBook(), 'note', range, style, excerpt, noteText)

  const updateAnnotationColor = (annotationId: string, slot: number) => marks.updateColor(currentEngine, annotationId, slot)
  const deleteAnnotation = (annotationId: string) => marks.remove(currentEngine, annotationId)
  const refreshAnnotations = () => marks.refresh(openBook())

  // ---- navigation --------------------------------------------------------------------

  async function goTo(loc: ReaderLocator) {
    await engine?.goTo(loc)
  }

  async function goToAnnotation(annotationId: string) {
    const a = annotations.value.find((x) => x.id === annotationId)
    if (a) await goTo(a.range.start)
  }

  async function goLeft() {
    await engine?.goLeft()
  }

  async function goRight() {
    await engine?.goRight()
  }

  function clearSelection() {
    selection.value = null
    engine?.clearSelection()
  }

  /** The engine of the open book (for the search overlay and the tools); null when none. */
  function getEngine(): ReaderEngine | null {
    return engine
  }

  return {
    status,
    ready,
    error,
    mounted,
    containerEl,
    bookId,
    bookFormat,
    openUrl,
    locator,
    chapterKey,
    page,
    totalPages,
    selection,
    toc,
    mount,
    open,
    destroy,
    loadPreferences,
    setReadingTheme,
    setReadingFontFamily,
    setReadingFontSize,
    setPdfZoom,
    setReadingMode,
    setHighlightPreset,
    setHighlightMode,
    resetReadingPreferences,
    createHighlight,
    createNote,
    updateAnnotationColor,
    deleteAnnotation,
    goTo,
    goToAnnotation,
    goLeft,
    goRight,
    clearSelection,
    reloadPalette,
    refreshAnnotations,
    flushPosition,
    flushReadingActivity,
    getEngine,
  }
})
