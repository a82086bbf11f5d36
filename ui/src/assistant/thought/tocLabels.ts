// Contents labels of the books cited on the thought page, read once per book
// in a hidden EPUB engine that is removed again whatever happens.
import { nextFrame } from '../../library/fullTextIndexerHost'
import { defaultPreferences } from '../../reader/preferences'
import { markHiddenIndexerContainer } from '../../reader/hiddenEngines'
import type { ReaderEngine } from '../../reader/types'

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
    const el = document.createElement('div')
    markHiddenIndexerContainer(el, 'thoughtToc')
    Object.assign(el.style, {
      position: 'fixed', left: '-9999px', top: '0', width: '900px', height: '700px',
      overflow: 'hidden', opacity: '0', pointerEvents: 'none',
    })
    el.setAttribute('aria-hidden', 'true')
    let engine: ReaderEngine | null = null
    try {
      engine = await deps.createEpubEngine()
      const url = await deps.getBookOpenUrl(bookId)
      document.body.appendChild(el)
      engine.mount(el)
      await engine.applyPreferences({ ...defaultPreferences(), readingMode: 'scroll', fontSize: 16 } as never)
      await engine.open({ bookId, filePath: url } as never)
      let toc: { id?: unknown; href?: unknown; label?: unknown }[] = []
      try {
        toc = (await engine.getToc()) as typeof toc
      } catch {
        toc = []
      }
      const map = new Map<string, string>()
      for (const item of toc) {
        const label = typeof item.label === 'string' ? item.label : ''
        const id = typeof item.id === 'string' ? item.id : ''
        const href = typeof item.href === 'string' ? item.href : ''
        if (!label) continue
        if (id) map.set(id, label)
        if (href) map.set(href, label)
        if (href || id) map.set(decoded(href || id), label)
      }
      maps.set(bookId, map)
      done.add(bookId)
      onLoaded()
    } catch {
      /* the book keeps its citations labelled by chapter key or title */
      done.add(bookId)
    } finally {
      await nextFrame()
      await nextFrame()
      try {
        await engine?.destroy()
      } catch {
        /* clean-up errors are ignored */
      }
      el.remove()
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
