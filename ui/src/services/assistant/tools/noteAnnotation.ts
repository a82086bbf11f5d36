// The note that the assistant's write tools leave in a book, and the checks
// every write passes first: the book exists and is an EPUB, the anchor is an
// EPUB CFI, and the note's texts and anchor are of a size a note can have
// (the arguments come from the model).

/** The longest note text, and excerpt, a write tool stores. */
export const MAX_NOTE_CHARS = 20_000
/** The longest anchor a write tool stores; real EPUB CFIs are far shorter. */
export const MAX_LOCATOR_CHARS = 4_096

export interface NoteDeps {
  listBooks(): Promise<{ id: string; format: string }[]>
  createAnnotation(args: {
    bookId: string
    type: 'note'
    range: { start: unknown; end: unknown }
    style: { colorSlot: number; kind: string; textColorEnabled: boolean }
    noteText?: string
    excerpt?: string
    chapterKey?: string
  }): Promise<{ id: string }>
}

export async function createNoteAnnotation(
  deps: NoteDeps,
  a: { bookId: string; cfi: string | undefined; noteText: string; excerpt?: string; chapterKey?: string },
): Promise<string> {
  const cfi = (a.cfi ?? '').trim()
  if (!cfi.startsWith('epubcfi(')) throw new Error('missing_cfi')
  if (cfi.length > MAX_LOCATOR_CHARS) throw new Error('note_locator_too_long')
  if (a.noteText.length > MAX_NOTE_CHARS || (a.excerpt?.length ?? 0) > MAX_NOTE_CHARS) throw new Error('note_text_too_long')
  const bookId = a.bookId.trim()
  const book = (await deps.listBooks()).find((b) => b.id === bookId)
  if (!book) throw new Error('book_not_found')
  if (book.format !== 'epub') throw new Error(`unsupported_book_format:${book.format}`)
  const at = { v: 1, format: 'epub', payload: { cfi } }
  const created = await deps.createAnnotation({
    bookId,
    type: 'note',
    range: { start: at, end: at },
    style: { colorSlot: 1, kind: 'highlight', textColorEnabled: false },
    noteText: a.noteText,
    ...(a.excerpt ? { excerpt: a.excerpt } : {}),
    ...(a.chapterKey ? { chapterKey: a.chapterKey } : {}),
  })
  return created.id
}
