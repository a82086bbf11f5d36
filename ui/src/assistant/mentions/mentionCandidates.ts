// What the mention list offers: the library's books (listed when the input
// appears) and the highlights and notes of the most recently read books,
// loaded once, on the list's first opening, by one shared load.
import { ref } from 'vue'
import {
  annotationEntries,
  annotationEntry,
  bookEntry,
  recentBooks,
  type MentionAnnotation,
  type MentionBook,
  type MentionEntry,
} from './mentionRules'

export interface MentionSources {
  listBooks(): Promise<MentionBook[]>
  listAnnotations(bookId: string): Promise<MentionAnnotation[]>
  date(ms: number): string
}

export function createMentionCandidates(src: MentionSources) {
  const books = ref<MentionEntry[]>([])
  const annotations = ref<MentionEntry[]>([])
  const loading = ref(false)
  const loaded = ref(false)
  let bookList: Promise<MentionBook[]> | null = null
  let load: Promise<void> | null = null

  /** The book list, asked for once; a failure gives none. */
  function listBooks(): Promise<MentionBook[]> {
    bookList ??= src.listBooks().then(
      (list) => (Array.isArray(list) ? list : []),
      () => [],
    )
    return bookList
  }

  async function annotationsOf(book: MentionBook): Promise<MentionEntry[]> {
    try {
      const list = await src.listAnnotations(book.id)
      return (Array.isArray(list) ? list : []).flatMap((a) => annotationEntry(a, book, src.date) ?? [])
    } catch {
      // A book whose annotations cannot be listed adds nothing.
      return []
    }
  }

  async function run() {
    loading.value = true
    try {
      const list = await listBooks()
      books.value = list.map((b) => bookEntry(b, src.date))
      annotations.value = annotationEntries(await Promise.all(recentBooks(list).map(annotationsOf)))
    } finally {
      loading.value = false
      loaded.value = true
    }
  }

  /** Loads the candidates once; every caller waits for the same load. */
  function ensure(): Promise<void> {
    load ??= run()
    return load
  }

  return { books, annotations, loading, loaded, listBooks, ensure }
}

export type MentionCandidates = ReturnType<typeof createMentionCandidates>
