// Reading position, annotation and palette commands.
import { RUNTIME_NAME, isDesktopRuntime, runtime } from './runtime'
import type { ReaderEngine } from './reader/types'
import type { Shell } from './shell'
import type {
  AnnotationDto,
  HighlightPaletteSlotDto,
  ReadingPositionDto,
  ReaderAnnotationStyleDto,
  ReaderLocatorRangeDto,
} from './types'

export function desktopRuntimeError(): Error {
  return new Error(`The reader needs the ${RUNTIME_NAME} desktop runtime.`)
}

export interface CreateAnnotationArgs {
  bookId: string
  type: 'highlight' | 'note'
  range: ReaderLocatorRangeDto
  style: ReaderAnnotationStyleDto
  excerpt?: string | null
  noteText?: string | null
  chapterKey?: string | null
}

/** Drops members that have no value, so optional fields are left out of the JSON. */
function compact<T extends Record<string, unknown>>(obj: T): T {
  return Object.fromEntries(Object.entries(obj).filter(([, v]) => v !== undefined && v !== null)) as T
}

export function createReaderService(shell: Shell) {
  const requireDesktop = () => {
    if (!isDesktopRuntime()) throw desktopRuntimeError()
  }
  return {
    // The reading engines load with their first use.
    async createEpubEngine(): Promise<ReaderEngine> {
      return (await import('./reader/engines')).createEngine('epub')
    },
    async createPdfEngine(): Promise<ReaderEngine> {
      return (await import('./reader/engines')).createEngine('pdf')
    },
    async getBookOpenUrl(bookId: string): Promise<string> {
      requireDesktop()
      const path = await shell.invoke<string>('reader_get_book_file_path', { args: { bookId } })
      return runtime.assetUrl(path)
    },
    async getReadingPosition(bookId: string): Promise<ReadingPositionDto | null> {
      if (!isDesktopRuntime()) return null
      return (await shell.invoke<ReadingPositionDto | null>('reader_get_reading_position', { args: { bookId } })) ?? null
    },
    async setReadingPosition(position: ReadingPositionDto): Promise<void> {
      if (!isDesktopRuntime()) return
      const { bookId, locator, updatedAt } = position
      await shell.invoke('reader_set_reading_position', { args: { position: { bookId, locator, updatedAt } } })
    },
    async listAnnotations(bookId: string, opts: { includeDeleted?: boolean } = {}): Promise<AnnotationDto[]> {
      if (!isDesktopRuntime()) return []
      return shell.invoke<AnnotationDto[]>('reader_list_annotations', {
        args: compact({ bookId, includeDeleted: opts.includeDeleted }),
      })
    },
    async createAnnotation(args: CreateAnnotationArgs): Promise<AnnotationDto> {
      requireDesktop()
      const { bookId, type, range, style, excerpt, noteText, chapterKey } = args
      return shell.invoke<AnnotationDto>('reader_create_annotation', {
        args: {
          bookId,
          type,
          range: { start: range.start, end: range.end },
          style: { kind: style.kind, colorSlot: style.colorSlot, textColorEnabled: style.textColorEnabled },
          ...compact({ excerpt, noteText, chapterKey }),
        },
      })
    },
    async updateNoteText({ annotationId, noteText }: { annotationId: string; noteText: string }): Promise<AnnotationDto> {
      requireDesktop()
      return shell.invoke<AnnotationDto>('reader_update_note_text', { args: { annotationId, noteText } })
    },
    async updateAnnotationStyle({ annotationId, style }: { annotationId: string; style: ReaderAnnotationStyleDto }) {
      requireDesktop()
      return shell.invoke<AnnotationDto>('reader_update_annotation_style', { args: { annotationId, style } })
    },
    async softDeleteAnnotation({ annotationId }: { annotationId: string }): Promise<void> {
      requireDesktop()
      await shell.invoke('reader_soft_delete_annotation', { args: { annotationId } })
    },
    async getHighlightPalette(): Promise<HighlightPaletteSlotDto[]> {
      if (!isDesktopRuntime()) return []
      return shell.invoke<HighlightPaletteSlotDto[]>('reader_get_highlight_palette', {})
    },
    async upsertHighlightPaletteSlot(slot: { slot: number; highlightBgHex8: string; underlineHex6: string }) {
      requireDesktop()
      const { slot: n, highlightBgHex8, underlineHex6 } = slot
      await shell.invoke('reader_upsert_highlight_palette_slot', { args: { slot: n, highlightBgHex8, underlineHex6 } })
    },
  }
}
