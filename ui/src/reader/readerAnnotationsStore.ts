// The open book's highlights and notes: the list, the six-slot palette they
// are drawn with, the annotation that is clicked or hovered, and the changes
// that go to the back end and are drawn by the engine of the open book.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { isDesktopRuntime, services } from '../services'
import type { ReaderAnnotationStyleDto } from '../services/types'
import { normalizeColor, opaqueColor } from '../services/reader/colors'
import { getHighlightScheme, paletteMatchesScheme, schemePalette } from '../services/reader/preferences'
import type {
  AnnotationPointer,
  EngineAnnotation,
  HighlightPaletteSlot,
  ReaderAnnotation,
  ReaderAnnotationStyle,
  ReaderEngine,
  ReaderLocatorRange,
  ViewportRect,
} from '../services/reader/types'

/** The engine of the open book at the moment of asking; null when none. */
export type EngineOf = () => ReaderEngine | null

/** Where changes land: the open book, its engine and the chapter being read. */
export interface OpenBook {
  engine: EngineOf
  bookId: string | null
  chapterKey: string | null
}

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

export const useReaderAnnotationsStore = defineStore('readerAnnotations', () => {
  const annotations = ref<ReaderAnnotation[]>([])
  const palette = ref<HighlightPaletteSlot[]>([])
  const activeAnnotationId = ref<string | null>(null)
  const activeAnnotationText = ref<string | null>(null)
  const activeAnnotationRect = shallowRef<ViewportRect | null>(null)
  const hoveredAnnotationId = ref<string | null>(null)
  const hoveredAnnotationRect = shallowRef<ViewportRect | null>(null)
  const activeAnnotation = computed(() => annotations.value.find((a) => a.id === activeAnnotationId.value) ?? null)
  const hoveredAnnotation = computed(() => annotations.value.find((a) => a.id === hoveredAnnotationId.value) ?? null)

  function clearActiveAnnotation() {
    activeAnnotationId.value = null
    activeAnnotationText.value = null
    activeAnnotationRect.value = null
  }

  function clearHoveredAnnotation() {
    hoveredAnnotationId.value = null
    hoveredAnnotationRect.value = null
  }

  function activate(p: AnnotationPointer) {
    activeAnnotationId.value = p.id
    activeAnnotationText.value = p.text
    activeAnnotationRect.value = p.viewportRect ?? null
    clearHoveredAnnotation()
  }

  /** Shows the hovered annotation when it is a note with text; any other clears the hover. */
  function hover(p: AnnotationPointer | null) {
    const a = p ? annotations.value.find((x) => x.id === p.id) : undefined
    if (!p || !a || !a.noteText || a.noteText.trim() === '') return clearHoveredAnnotation()
    hoveredAnnotationId.value = p.id
    hoveredAnnotationRect.value = p.viewportRect ?? null
  }

  /** Forgets the book's annotations and palette (the reader closed). */
  function clear() {
    clearActiveAnnotation()
    clearHoveredAnnotation()
    palette.value = []
    annotations.value = []
  }

  // ---- palette and drawing -------------------------------------------------------

  /** The palette of the scheme, rewritten in the back end when the stored one differs from it. */
  async function loadPalette(schemeId: string) {
    const scheme = getHighlightScheme(schemeId)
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

  async function draw(engineOf: EngineOf, a: ReaderAnnotation) {
    const engine = engineOf()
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

  async function drawAll(engineOf: EngineOf, list: readonly ReaderAnnotation[]) {
    for (const a of drawingOrder(list)) await draw(engineOf, a)
  }

  async function erase(engine: ReaderEngine, list: readonly ReaderAnnotation[]) {
    for (const a of list) {
      try {
        await engine.removeAnnotation(a.id)
      } catch {
        /* not drawn */
      }
    }
  }

  /** Draws the list again, after a palette change. */
  async function redrawAll(engineOf: EngineOf) {
    const engine = engineOf()
    if (!engine) return
    const list = annotations.value
    await erase(engine, list)
    await drawAll(engineOf, list)
  }

  /** Takes the list of a book that was just opened and draws it. */
  async function show(engineOf: EngineOf, list: ReaderAnnotation[]) {
    annotations.value = list
    await drawAll(engineOf, annotations.value)
  }

  // ---- changes -----------------------------------------------------------------------

  async function create(
    book: OpenBook,
    type: 'highlight' | 'note',
    range: ReaderLocatorRange,
    style: ReaderAnnotationStyle,
    excerpt: string | undefined,
    noteText?: string,
  ): Promise<ReaderAnnotation> {
    const id = book.bookId
    if (!id) throw new Error('No active book')
    const created = (await services.reader.createAnnotation({
      bookId: id,
      type,
      range,
      style: style as ReaderAnnotationStyleDto,
      excerpt,
      noteText,
      chapterKey: book.chapterKey ?? undefined,
    })) as unknown as ReaderAnnotation
    annotations.value = [created, ...annotations.value]
    await draw(book.engine, created)
    book.engine()?.clearSelection()
    return created
  }

  function replaceInList(updated: ReaderAnnotation) {
    annotations.value = annotations.value.map((a) => (a.id === updated.id ? updated : a))
  }

  async function updateNote(annotationId: string, noteText: string): Promise<ReaderAnnotation> {
    const updated = (await services.reader.updateNoteText({ annotationId, noteText })) as unknown as ReaderAnnotation
    replaceInList(updated)
    return updated
  }

  async function updateColor(engineOf: EngineOf, annotationId: string, slot: number): Promise<ReaderAnnotation | null> {
    const current = annotations.value.find((a) => a.id === annotationId)
    if (!current) return null
    const style = { ...current.style, colorSlot: slot }
    const updated = (await services.reader.updateAnnotationStyle({
      annotationId,
      style: style as ReaderAnnotationStyleDto,
    })) as unknown as ReaderAnnotation
    replaceInList(updated)
    await draw(engineOf, updated)
    return updated
  }

  async function remove(engineOf: EngineOf, annotationId: string) {
    await services.reader.softDeleteAnnotation({ annotationId })
    annotations.value = annotations.value.filter((a) => a.id !== annotationId)
    try {
      await engineOf()?.removeAnnotation(annotationId)
    } catch {
      /* not drawn */
    }
    if (activeAnnotationId.value === annotationId) clearActiveAnnotation()
  }

  /** Reads the book's list again (changed elsewhere) and draws it in place of the old one. */
  async function refresh(book: OpenBook) {
    const id = book.bookId
    if (!id) return
    const list = (await services.reader.listAnnotations(id)) as unknown as ReaderAnnotation[]
    const old = annotations.value
    annotations.value = list
    const engine = book.engine()
    if (engine) await erase(engine, old)
    await drawAll(book.engine, list)
    const ids = new Set(list.map((a) => a.id))
    if (activeAnnotationId.value && !ids.has(activeAnnotationId.value)) clearActiveAnnotation()
    if (hoveredAnnotationId.value && !ids.has(hoveredAnnotationId.value)) clearHoveredAnnotation()
  }

  return {
    annotations,
    palette,
    activeAnnotationId,
    activeAnnotationText,
    activeAnnotationRect,
    activeAnnotation,
    hoveredAnnotationId,
    hoveredAnnotationRect,
    hoveredAnnotation,
    clearActiveAnnotation,
    clearHoveredAnnotation,
    activate,
    hover,
    clear,
    loadPalette,
    redrawAll,
    show,
    create,
    updateNote,
    updateColor,
    remove,
    refresh,
  }
})
