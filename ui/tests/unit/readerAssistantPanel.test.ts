import { describe, expect, it } from 'vitest'
import {
  chapterAnchor,
  citationLabel,
  citationPage,
  citationTarget,
  inputHeight,
  latestStepLabel,
  panelScope,
  panelStatus,
  reportMailto,
  scopeLine,
  statusText,
} from '../../src/assistant/reader/panelRules'
import type { AssistantTurn } from '../../src/assistant/turns/turnModel'

const t = (key: string, p?: Record<string, unknown>) => (p ? `${key}(${JSON.stringify(p)})` : key)

describe('citations', () => {
  it.each([
    [{ page: 3.7 }, 3],
    [{ page: -1, chapterKey: 'page:12' }, 12],
    [{ chapterKey: 'PAGE:5' }, 5],
    [{ chapterKey: 'ch1.xhtml', chapterTitle: 'Intro · Page：7' }, 7],
    [{ chapterTitle: 'Frontpage: 9' }, null],
    [{ chapterTitle: 'page: 0' }, null],
    [{ chapterKey: 'page:x' }, null],
  ])('page of %j is %s', (c, page) => {
    expect(citationPage(c)).toBe(page)
  })

  it('labels and jump targets by kind and book format', () => {
    expect(citationLabel({ type: 'book', chapterTitle: 'One', page: 2 }, t)).toBe('One · reader.assistant.citation.page({"page":2})')
    expect(citationLabel({ type: 'book' }, t)).toBe('reader.assistant.citation.chapterFallback')
    expect(citationLabel({ type: 'thought', itemType: 'idea' }, t)).toBe('idea')
    expect(citationLabel({ type: 'thought' }, t)).toBe('item')
    expect(citationTarget({ type: 'book', chapterKey: 'page:12' }, 'pdf')).toEqual({ v: 1, format: 'pdf', payload: { page: 12 } })
    expect(citationTarget({ type: 'book', cfi: ' epubcfi(/6/4) ' }, 'epub')).toEqual({ v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/4)' } })
    expect(citationTarget({ type: 'book', page: 3 }, 'epub')).toBeNull()
    expect(citationTarget({ type: 'thought', cfi: 'epubcfi(/6/4)' }, 'epub')).toBeNull()
  })
})

const turn = (over: Partial<AssistantTurn>): AssistantTurn => ({
  id: 't', createdAt: 1, question: 'Q?', references: [], assistant: { answerMarkdown: '', citations: [], actions: [], keyPoints: [], followUps: [] },
  timeline: [], status: 'running', error: null, ...over,
})

describe('status and errors', () => {
  it('the status follows the store error, the run and its last step', () => {
    const tool = { id: 's', type: 'tool' as const, callId: 'c', tool: 'get_reader_state', purpose: '  Check   scope ', status: 'running' as const }
    const running = turn({ timeline: [{ id: 'n', type: 'note', text: ' ' }, tool] })
    expect(panelStatus(null, true, running)).toBe('thinking')
    expect(statusText('thinking', running, t)).toBe('Check scope')
    expect(statusText('thinking', turn({ timeline: [{ ...tool, purpose: null, tool: '' }] }), t)).toBe('assistant.status.thinking')
    const long = turn({ timeline: [{ id: 'n', type: 'note', text: 'x'.repeat(200) }] })
    expect(latestStepLabel(long)).toBe(`${'x'.repeat(119)}…`)
    expect(panelStatus(null, true, long)).toBe('generating')
    expect(panelStatus('boom', false, null)).toBe('error')
    expect(panelStatus(null, false, turn({ status: 'error' }))).toBe('error')
    expect(statusText('idle', turn({ status: 'done' }), t)).toBe('assistant.status.complete')
    expect(statusText('idle', null, t)).toBe('assistant.status.idle')
  })

  it('the report draft encodes subject and body', () => {
    const url = reportMailto({ subject: 'A & B?', context: 'Context', status: 'error', error: 'x=1&y', question: 'why\nnot' })
    const parsed = new URL(url)
    expect(parsed.protocol).toBe('mailto:')
    expect(parsed.searchParams.get('subject')).toBe('A & B?')
    expect(parsed.searchParams.get('body')).toBe('Context:\nstatus=error\nerror=x=1&y\nquestion=why\nnot')
  })

  it('the input grows between 72 px and 30 % of the window', () => {
    expect(inputHeight(40, 1000)).toEqual({ height: 72, scroll: false })
    expect(inputHeight(200, 1000)).toEqual({ height: 200, scroll: false })
    expect(inputHeight(500, 1000)).toEqual({ height: 300, scroll: true })
  })
})

describe('scope and chapter anchor', () => {
  const locator = { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/2)', chapterKey: 'c1.xhtml' } } as never
  it('builds the scope from the reader and the panel', () => {
    const selection = { range: { start: { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/2!/4)' } } }, text: '  picked  ' } as never
    expect(panelScope({ bookId: 'b', chapterKey: null, locator, chapterTitle: '', selection, fullBook: false })).toEqual({
      bookId: 'b', fullBook: false, chapterKey: 'c1.xhtml', selectionCfi: 'epubcfi(/6/2!/4)', selectionText: 'picked',
    })
    expect(panelScope({ bookId: 'b', chapterKey: null, locator: null, chapterTitle: 'T', selection: null, fullBook: true })).toEqual({ bookId: 'b', fullBook: true, chapterTitle: 'T' })
  })

  it('anchors at the chapter with its title, key or placeholder; none without a locator', () => {
    const base = { bookId: 'b', chapterKey: null, locator, chapterTitle: '', selection: null, fullBook: true }
    expect(chapterAnchor(base, 'PH')).toEqual({ range: { start: locator, end: locator }, text: 'c1.xhtml' })
    expect(chapterAnchor({ ...base, chapterTitle: ' One ' }, 'PH')?.text).toBe('One')
    expect(chapterAnchor({ ...base, locator: null }, 'PH')).toBeNull()
  })
})

describe('the scope line', () => {
  const sel = (text: string) => ({ range: { start: { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/2)' } } }, text }) as never
  it.each([
    [null, true, 'reader.assistant.noSelectionBook'],
    [null, false, 'reader.assistant.noSelection'],
    [sel('  '), true, 'reader.assistant.noSelectionBook'],
    [sel(' a line '), true, 'reader.assistant.selectionLabel · a line'],
  ])('selection %j, whole book %s: %s, as the scope is sent', (selection, fullBook, line) => {
    expect(scopeLine({ selection, fullBook }, t)).toBe(line)
    const scope = panelScope({ bookId: 'b', chapterKey: 'c', locator: null, chapterTitle: '', selection, fullBook })
    expect(scope.fullBook).toBe(fullBook)
    // A line that names the chapter goes with a question limited to it.
    if (line === 'reader.assistant.noSelection') expect(scope.fullBook).toBe(false)
  })
})
