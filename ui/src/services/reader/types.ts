// Shared shapes of the reader: the locator JSON every position and annotation
// carries, the contract both reading engines implement, and the reader
// preference record.

export type ReaderFormat = 'epub' | 'pdf'

/** Position of an EPUB location. Absent fields are left out of the JSON, never null. */
export interface EpubLocatorPayload {
  cfi?: string
  href?: string
  index?: number
  sectionIndex?: number
  fraction?: number
  page?: number
  totalPages?: number
  chapterLabel?: string
  chapterHref?: string
  chapterKey?: string
}

/** {x, y, width, height} in 0..1 of the box named by `rectBase`; x and y are the top-left corner. */
export interface NormalizedRect {
  x: number
  y: number
  width: number
  height: number
}

export interface PdfLocatorPayload {
  page?: number
  totalPages?: number
  rects?: NormalizedRect[]
  rectBase?: 'page' | 'textLayer'
}

export interface EpubLocator {
  v: 1
  format: 'epub'
  payload: EpubLocatorPayload
}

export interface PdfLocator {
  v: 1
  format: 'pdf'
  payload: PdfLocatorPayload
}

/** A reading location, stored verbatim by the back end. */
export type ReaderLocator = EpubLocator | PdfLocator

/** Both ends are the same locator; only `start` is ever read back. */
export interface ReaderLocatorRange {
  start: ReaderLocator
  end: ReaderLocator
}

export type AnnotationStyleKind = 'highlight' | 'underline' | 'hybrid' | 'squiggly'

export interface ReaderAnnotationStyle {
  kind: AnnotationStyleKind | string
  colorSlot: number
  /** Carried along unchanged as the back end returns it. */
  textColorEnabled?: boolean | null
}

/** An annotation as the back end returns it and the store keeps it. */
export interface ReaderAnnotation {
  id: string
  bookId: string
  type: 'highlight' | 'note'
  range: ReaderLocatorRange
  style: ReaderAnnotationStyle
  noteText?: string | null
  excerpt?: string | null
  chapterKey?: string | null
  createdAt: number
  updatedAt: number
  deletedAt?: number | null
}

export interface HighlightPaletteSlot {
  slot: number
  highlightBgHex8: string
  underlineHex6: string
  updatedAt: number
}

/** CSS pixels relative to the reader container's box. */
export interface ViewportRect {
  x: number
  y: number
  width: number
  height: number
}

export interface ReaderSelection {
  range: ReaderLocatorRange
  text: string
  chapterKey: string
  viewportRect?: ViewportRect
}

/** An annotation that was clicked or is hovered. */
export interface AnnotationPointer {
  id: string
  text: string
  viewportRect?: ViewportRect
}

export interface ReaderTocItem {
  id: string
  label: string
  target: ReaderLocator
  depth: number
  href?: string
}

/** What the store hands an engine to draw; the engines apply their own opacity. */
export interface EngineAnnotation {
  id: string
  range: ReaderLocatorRange
  style: ReaderAnnotationStyle
  palette: {
    /** Opaque colour "#RRGGBB" of the slot's background. */
    highlightBgHex8: string
    underlineHex6: string
  }
}

export type ReaderBookSource = { bookId: string; filePath: string } | { bytes: Uint8Array | ArrayBuffer }

export type LocationListener = (locator: ReaderLocator, chapterKey: string | null) => void
export type SelectionListener = (selection: ReaderSelection | null) => void
export type AnnotationPointerListener = (pointer: AnnotationPointer | null) => void

/** What both reading engines offer the reader store. */
export interface ReaderEngine {
  readonly format: ReaderFormat
  /** Attach to a host element; a second call only records the new container. */
  mount(container: HTMLElement): void
  open(source: ReaderBookSource): Promise<void>
  /** Release the book and all caches; the engine is not used afterwards. */
  destroy(): void | Promise<void>
  /** The last reported locator, or the engine's default. */
  getCurrentLocator(): ReaderLocator
  goTo(locator: ReaderLocator): Promise<void>
  getToc(): ReaderTocItem[] | Promise<ReaderTocItem[]>
  onLocationChange(listener: LocationListener): () => void
  onSelection(listener: SelectionListener): () => void
  onAnnotationClick(listener: AnnotationPointerListener): () => void
  onAnnotationHover(listener: AnnotationPointerListener): () => void
  /** Adding an id that is already drawn replaces it. */
  addAnnotation(annotation: EngineAnnotation): Promise<void>
  /** Unknown ids are ignored. */
  removeAnnotation(id: string): Promise<void>
  clearSelection(): void
  goLeft(): Promise<void>
  goRight(): Promise<void>
  applyPreferences(preferences: ReaderPreferences): void | Promise<void>
}

export type ReadingMode = 'single' | 'double' | 'scroll'
export type HighlightMode = 'marker' | 'underline' | 'hybrid'
export type ReadingThemeId = 'original' | 'paper' | 'focus' | 'calm' | 'sepia' | 'quiet'
export type HighlightSchemeId = 'sunrise' | 'tropical' | 'macaron' | 'garden' | 'pastel' | 'jewel' | 'mono'

/** One record for all books, stored under `settings.readerPreferences`. */
export interface ReaderPreferences {
  v: 2
  theme: ReadingThemeId | string
  /** "" follows the book's fonts. */
  fontFamily: string
  fontSize: number
  /** null fits the width. */
  pdfZoom: number | 'page-fit' | null
  readingMode: ReadingMode | string
  highlightPresetId: HighlightSchemeId | string
  highlightMode: HighlightMode | string
}

export interface ReadingTheme {
  id: ReadingThemeId
  labelKey: string
  bg: string
  text: string
  cardBg: string
  cardBorder: string
}

export interface HighlightScheme {
  id: HighlightSchemeId
  labelKey: string
  /** Six colours, one per slot in slot order. */
  colors: readonly string[]
}
