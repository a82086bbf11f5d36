import { afterEach, describe, expect, it, vi } from 'vitest'
import { flattenToc, resolveChapter } from '../../src/services/reader/epub/chapterKey'
import { EpubEngine, isSafeExternalHref, resolveEpubTarget } from '../../src/services/reader/epub/EpubEngine'
import { installFrameSandboxGuard, withoutScripts } from '../../src/services/reader/epub/frameSandbox'
import { buildPreferenceStyleSheet } from '../../src/services/reader/epub/styleSheet'
import { normalizePreferences } from '../../src/services/reader/preferences'
import { drawingOrder, toEngineAnnotation } from '../../src/reader/readerAnnotationsStore'
import type { EngineAnnotation, ReaderAnnotation } from '../../src/services/reader/types'

const TOC = [
  { label: 'Part One', href: 'c1.xhtml', subitems: [{ label: 'Chapter One', href: 'c1.xhtml#first' }] },
  { label: 42, href: 'broken', subitems: [{ label: 'Orphan', href: 'o.xhtml' }] },
  { label: '第三章', href: 'Text/%E4%B8%89.xhtml' },
]

describe('EPUB table of contents and chapter keys', () => {
  it('flattens nested entries, keeping the children of skipped ones one level deeper', () => {
    expect(flattenToc(TOC).map((t) => [t.label, t.depth, t.id])).toEqual([
      ['Part One', 0, 'c1.xhtml'],
      ['Chapter One', 1, 'c1.xhtml#first'],
      ['Orphan', 1, 'o.xhtml'],
      ['第三章', 0, 'Text/%E4%B8%89.xhtml'],
    ])
    expect(flattenToc(TOC)[0].target).toEqual({ v: 1, format: 'epub', payload: { href: 'c1.xhtml' } })
    expect(flattenToc(null)).toEqual([])
  })

  it('keys a location by its entry, else by the section path, else by spine index', () => {
    const toc = flattenToc(TOC)
    expect(resolveChapter({ label: ' Chapter One ', href: 'c1.xhtml#first' }, 'c1.xhtml', 0, toc)).toEqual({
      key: 'c1.xhtml#first',
      label: 'Chapter One',
      href: 'c1.xhtml#first',
    })
    expect(resolveChapter({ label: 'Only a label' }, 'x', 0, toc)).toEqual({ key: 'Only a label', label: 'Only a label' })
    expect(resolveChapter(null, 'Text/三.xhtml#p2', 3, toc)).toEqual({
      key: 'Text/%E4%B8%89.xhtml',
      label: '第三章',
      href: 'Text/%E4%B8%89.xhtml',
    })
    expect(resolveChapter(null, 'c9.xhtml', 4, toc)).toEqual({ key: 'section:4' })
    expect(resolveChapter(null, 'c1.xhtml', 4, [])).toEqual({ key: 'section:4' })
  })

  it('resolves a locator to cfi, then href, then fraction, then index', () => {
    expect(resolveEpubTarget({ cfi: 'epubcfi(/6/2)', fraction: 0.5 })).toEqual({ cfi: 'epubcfi(/6/2)' })
    expect(resolveEpubTarget({ cfi: '', href: 'c2.xhtml' })).toEqual({ href: 'c2.xhtml' })
    expect(resolveEpubTarget({ fraction: 0.25, index: 3 })).toEqual({ fraction: 0.25 })
    expect(resolveEpubTarget({ index: 3 })).toEqual({ index: 3 })
    expect(resolveEpubTarget({ page: 3 })).toBeNull()
  })
})

describe('book content safety', () => {
  it('takes allow-scripts out of every iframe sandbox', () => {
    installFrameSandboxGuard()
    const frame = document.createElement('iframe')
    frame.setAttribute('sandbox', 'allow-same-origin allow-scripts')
    expect(frame.getAttribute('sandbox')).toBe('allow-same-origin')
    frame.setAttribute('SANDBOX', 'ALLOW-SCRIPTS allow-popups')
    expect(frame.getAttribute('sandbox')).toBe('allow-popups')
    expect(withoutScripts('  allow-scripts  ')).toBe('')
  })

  it('in the desktop shell keeps allow-scripts, where the inherited page policy stops book scripts', () => {
    installFrameSandboxGuard()
    const w = window as unknown as { __ZINTH__?: unknown }
    w.__ZINTH__ = {}
    try {
      const frame = document.createElement('iframe')
      frame.setAttribute('sandbox', 'allow-same-origin allow-scripts')
      expect(frame.getAttribute('sandbox')).toBe('allow-same-origin allow-scripts')
    } finally {
      delete w.__ZINTH__
    }
    const frame = document.createElement('iframe')
    frame.setAttribute('sandbox', 'allow-same-origin allow-scripts')
    expect(frame.getAttribute('sandbox')).toBe('allow-same-origin')
  })

  it('lets only http, https and mailto links leave the book', () => {
    expect(['https://a.example/x', 'http://a.example', 'mailto:a@b.example'].every(isSafeExternalHref)).toBe(true)
    expect(['javascript:alert(1)', 'file:///etc/passwd', 'data:text/html,x', 'zinth-asset://x', 'c2.xhtml'].some(isSafeExternalHref)).toBe(
      false,
    )
  })
})

describe('preference style sheet', () => {
  it('forces the text colour only in the dark theme', () => {
    const light = buildPreferenceStyleSheet(normalizePreferences({ theme: 'paper' }))
    const dark = buildPreferenceStyleSheet(normalizePreferences({ theme: 'quiet', fontSize: 26 }))
    expect(light).not.toContain('body, body *')
    expect(dark).toContain('Dark theme: override books that hard-code black text colors on elements.')
    expect(dark).toContain('--theme-bg-color: #2B2C2E')
    expect(dark).toContain('font-size: 26px !important')
  })

  it('follows the book fonts unless a family is set', () => {
    expect(buildPreferenceStyleSheet(normalizePreferences({ fontFamily: '  ' }))).not.toContain('font-family')
    expect(buildPreferenceStyleSheet(normalizePreferences({ fontFamily: "'PingFang SC'" }))).toContain(
      "font-family: 'PingFang SC' !important;",
    )
  })
})

/** A stand-in for the view that records what it was asked to draw. */
function fakeView() {
  const drawn = new Map<string, string>()
  const calls: string[] = []
  return {
    drawn,
    calls,
    async addAnnotation(a: { value: string; __tolvan?: { id: string } }) {
      drawn.set(a.value, a.__tolvan?.id ?? '')
      calls.push(`add ${a.__tolvan?.id}`)
      return { index: 2 }
    },
    async deleteAnnotation(a: { value: string }) {
      drawn.delete(a.value)
      calls.push(`delete ${a.value}`)
    },
  }
}

const CFI = 'epubcfi(/6/4!/4/2,/1:0,/1:12)'
const engineAnnotation = (id: string, kind: string, cfi = CFI): EngineAnnotation => ({
  id,
  range: { start: { v: 1, format: 'epub', payload: { cfi } }, end: { v: 1, format: 'epub', payload: { cfi } } },
  style: { kind, colorSlot: kind === 'squiggly' ? 6 : 1 },
  palette: { highlightBgHex8: '#FFE5A4', underlineHex6: '#FFE5A4' },
})

describe('annotations on the same text', () => {
  it('draws the note over the highlight, reports the note, and brings the highlight back when the note goes', async () => {
    const engine = new EpubEngine()
    const view = fakeView()
    engine.view = view as unknown as EpubEngine['view']
    await engine.addAnnotation(engineAnnotation('h1', 'highlight'))
    await engine.addAnnotation(engineAnnotation('n1', 'squiggly'))
    expect(view.drawn.get(CFI)).toBe('n1')
    expect(engine.resolvePrimaryAnnotationId(CFI)).toBe('n1')
    expect(engine.annotationIdsByIndex.get(2)).toEqual(new Set(['h1', 'n1']))
    await engine.removeAnnotation('n1')
    expect(view.drawn.get(CFI)).toBe('h1')
    await engine.removeAnnotation('unknown')
    await engine.removeAnnotation('h1')
    expect(view.drawn.size).toBe(0)
    expect(engine.annotationIdsByValue.size).toBe(0)
  })

  it('moves a re-added annotation to its new place and refuses ranges without cfi or href', async () => {
    const engine = new EpubEngine()
    engine.view = fakeView() as unknown as EpubEngine['view']
    await engine.addAnnotation(engineAnnotation('h1', 'highlight'))
    await engine.addAnnotation(engineAnnotation('h1', 'highlight', 'epubcfi(/6/8!/4/2,/1:0,/1:3)'))
    expect([...engine.annotationIdsByValue.keys()]).toEqual(['epubcfi(/6/8!/4/2,/1:0,/1:3)'])
    const noPlace = { ...engineAnnotation('x', 'highlight'), range: { start: { v: 1, format: 'epub', payload: { fraction: 0.5 } } } }
    await expect(engine.addAnnotation(noPlace as EngineAnnotation)).rejects.toThrow('Annotation range must be navigable by CFI/href')
    await expect(new EpubEngine().goTo({ v: 1, format: 'epub', payload: {} })).rejects.toThrow('Reader engine is not mounted')
  })

  it('orders notes last for drawing and skips slots the palette lacks', () => {
    const a = (id: string, kind: string, colorSlot = 1) => ({ id, style: { kind, colorSlot } }) as unknown as ReaderAnnotation
    expect(drawingOrder([a('n1', 'squiggly'), a('h1', 'highlight'), a('u1', 'underline')]).map((x) => x.id)).toEqual([
      'h1',
      'u1',
      'n1',
    ])
    const palette = [{ slot: 1, highlightBgHex8: '#FFE5A466', underlineHex6: '#FFE5A4', updatedAt: 0 }]
    expect(toEngineAnnotation(a('h1', 'highlight'), palette)?.palette).toEqual({ highlightBgHex8: '#FFE5A4', underlineHex6: '#FFE5A4' })
    expect(toEngineAnnotation(a('h2', 'highlight', 4), palette)).toBeNull()
  })
})

describe('waiting for a section', () => {
  afterEach(() => vi.useRealTimers())

  it('gives up after at least two seconds', async () => {
    vi.useFakeTimers()
    const engine = new EpubEngine()
    const wait = engine.waitForDocument(7, 500)
    const outcome = vi.fn()
    wait.then(outcome, outcome)
    await vi.advanceTimersByTimeAsync(1999)
    expect(outcome).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(outcome).toHaveBeenCalledWith(new Error('等待章节加载超时'))
  })
})

describe('tearing an engine down', () => {
  /** A view element with a renderer inside it and a book; records what it is asked. */
  function viewIn(container: HTMLElement) {
    const calls: string[] = []
    const view = document.createElement('div') as unknown as HTMLElement & Record<string, unknown>
    const renderer = document.createElement('div') as unknown as HTMLElement & Record<string, unknown>
    renderer.destroy = () => calls.push('renderer.destroy')
    view.append(renderer)
    view.renderer = renderer
    view.book = { destroy: () => calls.push('book.destroy') }
    view.close = () => {
      calls.push('view.close')
      ;(view.renderer as HTMLElement | undefined)?.remove()
    }
    container.append(view)
    return { view, renderer, calls }
  }
  const engineIn = (hidden: boolean) => {
    const container = document.createElement('div')
    if (hidden) container.dataset.tolvanAgent = '1'
    document.body.append(container)
    const parts = viewIn(container)
    const engine = new EpubEngine()
    engine.view = parts.view as unknown as EpubEngine['view']
    engine.containerEl = container
    engine.openReady = true
    return { engine, container, ...parts }
  }

  it.each([
    ['a hidden engine releases its book, then its renderer, then lets the view close without it', true, ['book.destroy', 'renderer.destroy', 'view.close']],
    ['the reader closes its view and releases the book, then its renderer', false, ['view.close', 'book.destroy', 'renderer.destroy']],
  ])('%s', async (_name, hidden, want) => {
    const { engine, container, renderer, calls } = engineIn(hidden)
    engine.destroy()
    // The renderer goes a frame later, after the frame callbacks its last style change left.
    expect(calls).not.toContain('renderer.destroy')
    await new Promise((resolve) => requestAnimationFrame(resolve))
    expect(calls).toEqual(want)
    expect(renderer.isConnected).toBe(false)
    expect(container.children).toHaveLength(0)
    container.remove()
  })
})
