// Hidden reading engines of the indexers and the assistants. The full-text and
// the vector indexer, the assistants' content readers and the thought page's
// chapter labels open books in engines mounted into off-screen containers of
// their own; they mark those containers here (each with its own flag), and the EPUB
// engine leaves the book open when it is torn down inside one (the indexer
// closes its own book).

export type HiddenEngineOwner = 'fulltext' | 'vector' | 'agent' | 'thoughtToc'

const FLAGS: Record<HiddenEngineOwner, string> = {
  fulltext: 'tolvanIndexer',
  vector: 'tolvanVectorIndexer',
  agent: 'tolvanAgent',
  thoughtToc: 'tolvanThoughtToc',
}

/** Marks `el` as the hidden container of an indexer's engine. */
export function markHiddenIndexerContainer(el: HTMLElement, owner: HiddenEngineOwner): void {
  el.dataset[FLAGS[owner]] = '1'
  el.dataset.tolvanIndexerOwner = owner
}

export function isHiddenIndexerContainer(el: HTMLElement | null | undefined): boolean {
  return !!el && Object.values(FLAGS).some((flag) => el.dataset?.[flag] === '1')
}
