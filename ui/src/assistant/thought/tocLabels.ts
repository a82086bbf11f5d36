// Contents labels of the books cited on the thought page, read once per book
// in a hidden EPUB engine that is removed again whatever happens.
import { withHiddenEngine } from '../../services/indexing/hiddenReader'
import { defaultPreferences } from '../../services/reader/preferences'
import type { ReaderEngine } from '../../services/reader/types'

export interface TocLabelDeps {
  createEpubEngine(): Promise<ReaderEngine>
  getBookOpenUrl(bookId: string): Promise<string>
}

function decoded(text: string): string {
  const bare = text.split('#')[0]
  try {
    return decodeURIComponent(bare)
  } catch {
    return bare
  }
}

export function createTocLabels(deps: TocLabelDeps, onLoaded: () => void) {
  const maps = new Map<string, Map<string, string>>()
  const loading = new Set<string>()
  const done = new Set<string>()

  async function load(bookId: string): Promise<void> {
    loading.add(bookId)
    try {
      const map = await withHiddenEngine(
        { width: 900, height: 700 },
        deps.createEpubEngine,
        async (engine) => {
          const url = await deps.getBookOpenUrl(bookId)
          await engine.applyPreferences({ ...defaultPreferences(), readingMode: 'scroll', fontSize: 16 } as never)
          await engine.open({ bookId, filePath: url } as never)
          let toc: { id?: unknown; href?: unknown; label?: unknown }[] = []
          try {
            toc = (await engine.getToc()) as typeof toc
          } catch {
            toc = []
          }
          const labels = new Map<string, string>()
          for (const item of toc) {
            const label = typeof item.label === 'string' ? item.label : ''
            const id = typeof item.id === 'string' ? item.id : ''
            const href = typeof item.href === 'string' ? item.href : ''
            if (!label) continue
            if (id) labels.set(id, label)
            if (href) labels.set(href, label)
            if (href || id) labels.set(decoded(href || id), label)
          }
          return labels
        },
        null,
        'thoughtToc',
      )
      if (map) {
        maps.set(bookId, map)
        onLoaded()
      }
    } catch {
      /* the book keeps its citations labelled by chapter key or title */
    } finally {
      done.add(bookId)
      loading.delete(bookId)
    }
  }

  return {
    labels: (bookId: string) => maps.get(bookId),
    /** Loads the contents of each book not loaded or loading yet, one after another. */
    async ensure(bookIds: string[]): Promise<void> {
      for (const id of bookIds) {
        if (!id || loading.has(id) || done.has(id)) continue
        await load(id)
      }
    },
  }
}
