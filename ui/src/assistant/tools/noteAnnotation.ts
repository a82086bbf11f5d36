// The note that the assistant's write tools leave in a book.
export interface NoteDeps {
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
  a: { bookId: string; cfi: string; noteText: string; excerpt?: string; chapterKey?: string },
): Promise<string> {
  const at = { v: 1, format: 'epub', payload: { cfi: a.cfi } }
  const created = await deps.createAnnotation({
    bookId: a.bookId,
    type: 'note',
    range: { start: at, end: at },
    style: { colorSlot: 1, kind: 'highlight', textColorEnabled: false },
    noteText: a.noteText,
    ...(a.excerpt ? { excerpt: a.excerpt } : {}),
    ...(a.chapterKey ? { chapterKey: a.chapterKey } : {}),
  })
  return created.id
}
