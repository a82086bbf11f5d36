// Hand-off point to the full-text index queue. The indexer (which opens each
// book in a hidden reading engine) arrives with the reader; until then books
// handed over are only remembered.
export interface IndexRequest {
  id: string
  format: string
  title: string
}

const pending = new Map<string, IndexRequest>()

export function enqueueFullTextIndex(books: IndexRequest[]): void {
  for (const b of books) pending.set(b.id, { id: b.id, format: b.format, title: b.title })
}

export function pendingFullTextIndex(): IndexRequest[] {
  return [...pending.values()]
}
