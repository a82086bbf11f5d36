// The settings popover's "rebuild index" button: a forced rebuild of the
// open book's full-text index. True when an index was built.
type Indexer = {
  ensureBookSearchIndex(book: { id: string; format: string }, opts: { force?: boolean }): Promise<unknown>
}

// Loaded on first use: the indexer pulls in both reading engines.
const indexerModule = import.meta.glob<Indexer>('../../indexing/fullTextBuild.ts')

export async function rebuildSearchIndex(bookId: string, format: string): Promise<boolean> {
  const load = indexerModule['../../indexing/fullTextBuild.ts']
  if (!load) return false
  const { ensureBookSearchIndex } = await load()
  return (await ensureBookSearchIndex({ id: bookId, format }, { force: true })) !== null
}
