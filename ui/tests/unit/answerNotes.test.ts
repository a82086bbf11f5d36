import { describe, expect, it } from 'vitest'
import {
  actionLabel,
  actionNoteText,
  canonicalJson,
  createAnswerNoteSaver,
  rangeKey,
  type ExistingNote,
} from '../../src/assistant/reader/answerNotes'

describe('range key', () => {
  const loop: Record<string, unknown> = { a: 1 }
  loop.self = loop
  const shared = { z: 1 }
  let deep: unknown = 'leaf'
  for (let i = 0; i < 20_000; i++) deep = [deep]

  it.each([
    [{ b: 1, a: [3, { d: 'x', c: null }] }, '{"a":[3,{"c":null,"d":"x"}],"b":1}'],
    [{ a: undefined, b: [undefined] }, '{"a":"__undefined__","b":["__undefined__"]}'],
    [undefined, '"__undefined__"'],
    [loop, '{"a":1,"self":"__circular__"}'],
    [{ x: shared, y: [shared] }, '{"x":{"z":1},"y":[{"z":1}]}'],
    [{ '\u00e9': 'q"uote', ab: 'line\nbreak' }, '{"ab":"line\\nbreak","é":"q\\"uote"}'],
  ])('canonical JSON of %j', (value, text) => {
    expect(canonicalJson(value)).toBe(text)
  })

  it('walks very deep data without overflowing', () => {
    const text = canonicalJson(deep)
    expect(text).toHaveLength(2 * 20_000 + 6)
  })

  it('writes both ends as v:format:payload, so key order in a payload does not matter', () => {
    const a = { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/4)', chapterKey: 'c2' } }
    const b = { v: 1, format: 'epub', payload: { chapterKey: 'c2', cfi: 'epubcfi(/6/4)' } }
    expect(rangeKey({ start: a, end: { v: 1, format: 'pdf', payload: { page: 3 } } })).toBe(
      '1:epub:{"cfi":"epubcfi(/6/4)","chapterKey":"c2"}|1:pdf:{"page":3}',
    )
    expect(rangeKey({ start: a, end: a })).toBe(rangeKey({ start: b, end: b }))
    expect(rangeKey({ start: undefined, end: null })).toBe('undefined:undefined:"__undefined__"|undefined:undefined:"__undefined__"')
  })
})

describe('saving an answer as a note', () => {
  const at = (cfi: string) => ({ v: 1, format: 'epub', payload: { cfi } })
  const range = (cfi: string) => ({ start: at(cfi), end: at(cfi) })
  const chapter = { range: range('chapter'), text: 'Chapter Two' }

  function setup(existing: ExistingNote[] = [], fail?: Error) {
    const created: unknown[][] = []
    let release: () => void = () => undefined
    const saver = createAnswerNoteSaver({
      annotations: () => existing,
      createNote: (r, text, excerpt) => {
        created.push([r, text, excerpt])
        if (fail) return Promise.reject(fail)
        return new Promise<void>((resolve) => (release = resolve))
      },
    })
    return { saver, created, release: () => release() }
  }

  it('anchors at the turn, else the selection, else the chapter, and cuts the excerpt', async () => {
    const { saver, created, release } = setup()
    const anchor = { range: range('turn'), text: `  ${'x'.repeat(1300)} ` }
    const saving = saver.save('  Answer  ', anchor, { selection: null, chapter })
    release()
    expect(await saving).toEqual({ outcome: 'saved' })
    expect(created[0][0]).toBe(anchor.range)
    expect(created[0][1]).toBe('Answer')
    expect(created[0][2]).toBe(`${'x'.repeat(1199)}…`)

    const second = saver.save('Other', null, { selection: { range: range('sel'), text: ' picked ' }, chapter })
    release()
    await second
    expect(created[1]).toEqual([range('sel'), 'Other', 'picked'])

    const third = saver.save('Third', { range: range('turn'), text: '' }, { selection: null, chapter })
    release()
    await third
    expect(created[2]).toEqual([range('turn'), 'Third', 'Chapter Two'])

    const bare = saver.save('Bare', null, { selection: null, chapter: { range: range('c'), text: '  ' } })
    release()
    await bare
    expect(created[3][2]).toBeUndefined()
  })

  it('refuses an empty answer, a missing place, a second save in flight and a duplicate', async () => {
    const existing: ExistingNote[] = [
      { type: 'note', noteText: ' Saved answer ', range: { start: { payload: { cfi: 'turn' }, format: 'epub', v: 1 }, end: at('turn') } },
      { type: 'highlight', noteText: 'Other', range: range('turn') },
    ]
    const { saver, created, release } = setup(existing)
    expect(await saver.save('   ', null, { selection: null, chapter })).toEqual({ outcome: 'empty' })
    expect(await saver.save('Answer', null, { selection: null, chapter: null })).toEqual({ outcome: 'no_range' })
    const anchor = { range: range('turn'), text: 'Passage' }
    expect(await saver.save('Saved answer', anchor, { selection: null, chapter })).toEqual({ outcome: 'duplicate' })
    // Same text elsewhere, or another text here, is not a duplicate; a highlight never is.
    const first = saver.save('Other', anchor, { selection: null, chapter })
    expect(await saver.save('Other', anchor, { selection: null, chapter })).toEqual({ outcome: 'busy' })
    release()
    expect(await first).toEqual({ outcome: 'saved' })
    expect(created).toHaveLength(1)
  })

  it('reports a failing command', async () => {
    const err = new Error('disk full')
    const { saver } = setup([], err)
    expect(await saver.save('Answer', chapter, { selection: null, chapter })).toEqual({ outcome: 'failed', error: err })
    // The key is free again afterwards.
    expect((await saver.save('Answer', chapter, { selection: null, chapter })).outcome).toBe('failed')
  })

  it('labels actions and takes the note text of a save action', () => {
    expect(actionLabel({ type: 'save_as_idea', label: '  ' }, 'Save as note')).toBe('Save as note')
    expect(actionLabel({ type: 'save_as_idea', label: ' Keep ' }, 'Save as note')).toBe('Keep')
    expect(actionLabel({ type: 'open_book' }, 'Save as note')).toBe('open_book')
    expect(actionNoteText({ type: 'save_as_idea', payload: { noteText: 'From payload' } }, 'Answer')).toBe('From payload')
    expect(actionNoteText({ type: 'save_as_idea', payload: { noteText: ' ' } }, 'Answer')).toBe('Answer')
    expect(actionNoteText({ type: 'save_as_idea', payload: 'text' }, 'Answer')).toBe('Answer')
  })
})
