// The reader screen's one shared state: the engine of the open book, its
// position, annotations, palette and preferences, and the reading-time
// accounting fed by page changes.
import { defineStore } from 'pinia'
import { computed, markRaw, ref, shallowRef } from 'vue'
import { isDesktopRuntime, services } from '../services'
import type { ReaderAnnotationStyleDto } from '../services/types'
import { normalizeColor, opaqueColor } from './colors'
import {
  defaultPreferences,
  getHighlightScheme,
  normalizePreferences,
  paletteMatchesScheme,
  schemePalette,
} from './preferences'
import { ReadingTimeTracker } from './readingTime'
import type {
  AnnotationPointer,
  EngineAnnotation,
  HighlightPaletteSlot,
  ReaderAnnotation,
  ReaderAnnotationStyle,
  ReaderEngine,
  ReaderFormat,
  ReaderLocator,
  ReaderLocatorRange,
  ReaderPreferences,
  ReaderSelection,
  ReaderTocItem,
  ViewportRect,
} from './types'

export const POSITION_SAVE_DELAY_MS = 400
export const PREFERENCE_SAVE_DELAY_MS = 250

export type ReaderStatus = 'idle' | 'opening' | 'ready' | 'error'

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n)
const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err))

/** Notes come after everything else, the order kept otherwise. */
export function drawingOrder<T extends { style: { kind: string } }>(list: readonly T[]): T[] {
  return [...list.filter((a) => a.style.kind !== 'squiggly'), ...list.filter((a) => a.style.kind === 'squiggly')]
}

/** The engine's view of an annotation, or null when its slot has no palette entry. */
export function toEngineAnnotation(a: ReaderAnnotation, palette: readonly HighlightPaletteSlot[]): EngineAnnotation | null {
  const slot = palette.find((p) => p.slot === a.style.colorSlot)
  if (!slot) return null
  return {
    id: a.id,
    range: a.range,
    style: a.style,
    palette: { highlightBgHex8: opaqueColor(slot.highlightBgHex8), underlineHex6: slot.underlineHex6 },
  }
}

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
  const activeAnnotationId = ref<string | null>(null)
  const activeAnnotationText = ref<string | null>(null)
  const activeAnnotationRect = shallowRef<ViewportRect | null>(null)
  const hoveredAnnotationId = ref<string | null>(null)
  const hoveredAnnotationRect = shallowRef<ViewportRect | null>(null)
  const toc = shallowRef<ReaderTocItem[]>([])
  const palette = ref<HighlightPaletteSlot[]>([])
  const annotations = ref<ReaderAnnotation[]>([])
  const preferences = ref<ReaderPreferences>(defaultPreferences())
  const preferencesReady = ref(false)
  const preferencesLoading = ref(false)

  const ready = computed(() => status.value === 'ready')
  const page = computed(() => {
    const p = (locator.value?.payload as { page?: unknown } | undefined)?.page
    return finite(p) ? p : null
  })
  const totalPages = computed(() => {
    const p = (locator.value?.payload as { totalPages?: unknown } | undefined)?.totalPages
    return finite(p) ? p : null
  })
  const activeAnnotation = computed(() => annotations.value.find((a) => a.id === activeAnnotationId.value) ?? null)
  const hoveredAnnotation = computed(() => annotations.value.find((a) => a.id === hoveredAnnotationId.value) ?? null)
  const highlightPresetId = computed(() => preferences.value.highlightPresetId || 'sunrise')
  const highlightMode = computed(() => preferences.value.highlightMode || 'marker')

  // ---- private ---------------------------------------------------------------

  let engine: ReaderEngine | null = null
  let unsubs: (() => void)[] = []
  // Every mount, open and destroy takes the next ticket; work of an older ticket stops at its
  // next step, so the newest call owns the screen. Engines are switched one at a time.
  let ticket = 0
  let engineQueue: Promise<unknown> = Promise.resolve()
  let positionTimer: ReturnType<typeof setTimeout> | null = null
  let preferenceTimer: ReturnType<typeof setTimeout> | null = null
  const readingTime = new ReadingTimeTracker({ send: (deltas) => services.readingStats.applyDailyDeltas(deltas) })

  function clearActiveAnnotation() {
    activeAnnotationId.value = null
    activeAnnotationText.value = null
    activeAnnotationRect.value = null
  }

  function clearHoveredAnnotation() {
    hoveredAnnotationId.value = null
    hoveredAnnotationRect.value = null
  }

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
    activeAnnotationId.value = p.id
    activeAnnotationText.value = p.text
    activeAnnotationRect.value = p.viewportRect ?? null
    selection.value = null
    clearHoveredAnnotation()
    engine?.clearSelection()
  }

  function handleAnnotationHover(p: AnnotationPointer | null) {
    if (activeAnnotationId.value || selection.value) return clearHoveredAnnotation()
    if (!p) return clearHoveredAnnotation()
    const a = annotations.value.find((x) => x.id === p.id)
    if (!a || !a.noteText || a.noteText.trim() === '') return clearHoveredAnnotation()
    hoveredAnnotationId.value = p.id
    hoveredAnnotationRect.value = p.viewportRect ?? null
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

  // ---- palette and drawing -------------------------------------------------------

  async function loadPalette() {
    const scheme = getHighlightScheme(highlightPresetId.value)
    const local = schemePalette(scheme)
    if (!isDesktopRuntime()) {
      palette.value = local
      return
    }
    const read = async (): Promise<HighlightPaletteSlot[] | null> => {
      try {
        const list = await services.reader.getHighlightPalette()
        if (!Array.isArray(list) || list.length === 0) return null
        return list
          .filter((p) => finite(p?.slot) && p.slot >= 1 && p.slot <= 6)
          .map((p) => ({ ...p, underlineHex6: normalizeColor(p.underlineHex6) }))
      } catch {
        return null
      }
    }
    let stored = await read()
    if (!stored || !paletteMatchesScheme(stored, scheme)) {
      try {
        for (const s of local) {
          await services.reader.upsertHighlightPaletteSlot({
            slot: s.slot,
            highlightBgHex8: s.highlightBgHex8,
            underlineHex6: s.underlineHex6,
          })
        }
      } catch {
        /* stop at the first failure; what is stored is read back below */
      }
      stored = await read()
    }
    palette.value = stored ?? local
  }

  async function drawAnnotation(a: ReaderAnnotation) {
    if (!engine || a.deletedAt) return
    const ea = toEngineAnnotation(a, palette.value)
    if (!ea) return
    try {
      await engine.addAnnotation(ea)
    } catch (err) {
      // One annotation whose place cannot be found must not hide the others.
      console.warn(`[reader] annotation ${a.id} not drawn: ${messageOf(err)}`)
    }
  }

  async function drawAll(list: readonly ReaderAnnotation[]) {
    for (const a of drawingOrder(list)) await drawAnnotation(a)
  }

  async function redrawAll() {
    if (!engine) return
    const list = annotations.value
    for (const a of list) {
      try {
        await engine.removeAnnotation(a.id)
      } catch {
        /* not drawn */
      }
    }
    await drawAll(list)
  }

  async function reloadPalette() {
    await loadPalette()
    await redrawAll()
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
      annotations.value = (list ?? []) as unknown as ReaderAnnotation[]
      await drawAll(annotations.value)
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
    clearActiveAnnotation()
    clearHoveredAnnotation()
    toc.value = []
    palette.value = []
    annotations.value = []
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

  async function loadPreferences() {
    if (preferencesLoading.value) return
    preferencesLoading.value = true
    try {
      preferences.value = normalizePreferences(await services.readerPreferences.getPreferences().catch(() => null))
      preferencesReady.value = true
      await applyToEngine()
      await loadPalette()
    } finally {
      preferencesLoading.value = false
    }
  }

  function schedulePreferenceSave() {
    if (preferenceTimer !== null) clearTimeout(preferenceTimer)
    preferenceTimer = setTimeout(() => {
      preferenceTimer = null
      void services.readerPreferences.setPreferences({ ...preferences.value }).catch(() => {})
    }, PREFERENCE_SAVE_DELAY_MS)
  }

  function change(patch: Partial<ReaderPreferences>) {
    preferences.value = normalizePreferences({ ...preferences.value, ...patch })
    void applyToEngine()
    schedulePreferenceSave()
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
    if (preferenceTimer !== null) clearTimeout(preferenceTimer)
    preferenceTimer = null
    preferences.value = normalizePreferences(await services.readerPreferences.reset())
    await applyToEngine()
    await reloadPalette()
  }

  // ---- annotations -------------------------------------------------------------------

  async function create(
    type: 'highlight' | 'note',
    range: ReaderLocatorRange,
    style: ReaderAnnotationStyle,
    excerpt: string | undefined,
    noteText?: string,
  ): Promise<ReaderAnnotation> {
    const id = bookId.value
    if (!id) throw new Error('No active book')
    const created = (await services.reader.createAnnotation({
      bookId: id,
      type,
      range,
      style: style as ReaderAnnotationStyleDto,
      excerpt,
      noteText,
      chapterKey: chapterKey.value ?? undefined,
    })) as unknown as ReaderAnnotation
    annotations.value = [created, ...annotations.value]
    await drawAnnotation(created)
    engine?.clearSelection()
    return created
  }

  const createHighlight = (range: ReaderLocatorRange, style: ReaderAnnotationStyle, excerpt?: string) =>
    create('highlight', range, style, excerpt)

  const createNote = (range: ReaderLocatorRange, noteText: string, style: ReaderAnnotationStyle, excerpt?: string) =>
    create('note', range, style, excerpt, noteText)

  function replaceInList(updated: ReaderAnnotation) {
    annotations.value = annotations.value.map((a) => (a.id === updated.id ? updated : a))
  }

  async function updateNote(annotationId: string, noteText: string): Promise<ReaderAnnotation> {
    const updated = (await services.reader.updateNoteText({ annotationId, noteText })) as unknown as ReaderAnnotation
    replaceInList(updated)
    return updated
  }

  async function updateAnnotationColor(annotationId: string, slot: number): Promise<ReaderAnnotation | null> {
    const current = annotations.value.find((a) => a.id === annotationId)
    if (!current) return null
    const style = { ...current.style, colorSlot: slot }
    const updated = (await services.reader.updateAnnotationStyle({
      annotationId,
      style: style as ReaderAnnotationStyleDto,
    })) as unknown as ReaderAnnotation
    replaceInList(updated)
    await drawAnnotation(updated)
    return updated
  }

  async function deleteAnnotation(annotationId: string) {
    await services.reader.softDeleteAnnotation({ annotationId })
    annotations.value = annotations.value.filter((a) => a.id !== annotationId)
    try {
      await engine?.removeAnnotation(annotationId)
    } catch {
      /* not drawn */
    }
    if (activeAnnotationId.value === annotationId) clearActiveAnnotation()
  }

  async function refreshAnnotations() {
    const id = bookId.value
    if (!id) return
    const list = (await services.reader.listAnnotations(id)) as unknown as ReaderAnnotation[]
    const old = annotations.value
    annotations.value = list
    if (engine) {
      for (const a of old) {
        try {
          await engine.removeAnnotation(a.id)
        } catch {
          /* not drawn */
        }
      }
    }
    await drawAll(list)
    const ids = new Set(list.map((a) => a.id))
    if (activeAnnotationId.value && !ids.has(activeAnnotationId.value)) clearActiveAnnotation()
    if (hoveredAnnotationId.value && !ids.has(hoveredAnnotationId.value)) clearHoveredAnnotation()
  }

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
    activeAnnotationId,
    activeAnnotationText,
    activeAnnotationRect,
    activeAnnotation,
    hoveredAnnotationId,
    hoveredAnnotationRect,
    hoveredAnnotation,
    toc,
    palette,
    annotations,
    preferences,
    highlightPresetId,
    highlightMode,
    preferencesReady,
    preferencesLoading,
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
    updateNote,
    updateAnnotationColor,
    deleteAnnotation,
    goTo,
    goToAnnotation,
    goLeft,
    goRight,
    clearSelection,
    clearActiveAnnotation,
    clearHoveredAnnotation,
    reloadPalette,
    refreshAnnotations,
    flushPosition,
    flushReadingActivity,
    getEngine,
  }
})
