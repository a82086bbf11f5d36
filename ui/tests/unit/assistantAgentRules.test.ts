import { describe, expect, it } from 'vitest'
import { answerText, cleanAnswerText, EMPTY_ANSWER, parseStructuredAnswer } from '../../src/services/assistant/agent/answerCleanup'
import { buildContextVectorEndpoint, readerContextPayload } from '../../src/services/assistant/agent/contextRecords'
import { assembleSystemPrompt, buildReaderMessages, runtimeBlock } from '../../src/services/assistant/agent/prompts'
import { readerSystemPrompt } from '../../src/services/assistant/agent/readerPrompt'
import { toolPurpose } from '../../src/services/assistant/agent/toolPurposes'
import type { ReaderAssistantRequest } from '../../src/services/assistant/agent/types'

describe('answer clean-up', () => {
  it.each([
    ['not text', 42, ''],
    ['blank', '  \n ', ''],
    ['think block removed', 'A<think>secret</think>B', 'AB'],
    ['escaped think tags', 'A&lt; think &gt;x&lt;/think&gt;B', 'AB'],
    ['unclosed think cuts the rest', 'Answer <THINK >still thinking', 'Answer'],
    ['control lines dropped', '[PLAN] look up\nReal line\n[obs] found\n[Update] x\nfinal_answer:\nEnd', 'Real line\nEnd'],
    ['blank runs squeezed', 'a\n\n\n\nb', 'a\n\nb'],
    ['only plan lines', '[PLAN] one\n[OBS] two', ''],
    ['text before an orphan closing tag is thinking', 'weighing it</think>\n\nThe answer', 'The answer'],
    ['an orphan closing tag before a pair', 'hm</ think>A<think>x</think>B', 'AB'],
    ['a closing tag after its pair stays text', '<think>x</think>A</think>B', 'A</think>B'],
  ])('%s', (_name, input, expected) => {
    expect(cleanAnswerText(input)).toBe(expected)
  })

  it('keeps a JSON answer object and cleans only its answer', () => {
    const out = cleanAnswerText('{"answer":"[PLAN] x\\nBody","keyPoints":["k"],"extra":1}')
    expect(JSON.parse(out)).toEqual({ answer: 'Body', keyPoints: ['k'], extra: 1 })
    expect(parseStructuredAnswer(out)).toEqual({ answer: 'Body', keyPoints: ['k'] })
    expect(answerText(out)).toBe('Body')
  })

  it('reads structured answers only from objects with a text answer', () => {
    expect(parseStructuredAnswer('{"answer":1}')).toBeNull()
    expect(parseStructuredAnswer('{"answer":"a","followUps":["x",2]}')).toEqual({ answer: 'a' })
    expect(parseStructuredAnswer('plain')).toBeNull()
    expect(answerText('plain\n[OBS] x')).toBe('plain')
    expect(EMPTY_ANSWER).toBe('（未生成可用回答）')
  })
})

const request = (over: Partial<ReaderAssistantRequest> = {}): ReaderAssistantRequest => ({
  scope: { bookId: 'b1', fullBook: false },
  question: 'What is it?',
  mode: 'custom',
  locale: 'en-US',
  sessionSummary: '',
  history: [],
  ...over,
})

describe('prompts and messages', () => {
  it('builds the question message with its scope lines and reference block', () => {
    const msgs = buildReaderMessages(
      request({
        scope: { bookId: 'b1', chapterKey: 'ch1.xhtml', selectionText: 'sel', fullBook: true },
        contextItems: [
          { kind: 'book', bookId: 'b2', title: 'Other', author: 'Ann', lastReadAt: '2026-01-02' },
          { kind: 'highlight', annotationId: 'a', bookId: 'b1', bookTitle: 'T', chapterTitle: 'C', snippet: 'x'.repeat(200) },
          { kind: 'thought', annotationId: 'n', bookId: 'b1', bookTitle: '', snippet: 'note' },
        ],
      }),
    )
    expect(msgs).toHaveLength(1)
    expect(msgs[0].content.split('\n')).toEqual([
      'Mode: custom',
      'Question: What is it?',
      'BookId: b1',
      'ChapterKey: ch1.xhtml',
      'ChapterTitle: unknown',
      'SelectionCfi: none',
      'SelectionText: sel',
      'ScopeFullBook: yes',
      'Pinned context references:',
      '[1] Book · Other (Ann · lastRead: 2026-01-02)',
      `[2] Highlight · ${'x'.repeat(139)}… (T · C)`,
      '[3] Thought · note',
    ])
    // Without references the message ends with an empty line.
    expect(buildReaderMessages(request())[0].content.endsWith('ScopeFullBook: no\n')).toBe(true)
  })

  it('keeps the last 12 history messages of user and assistant text', () => {
    const history = Array.from({ length: 15 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: `m${i}` }))
    history.push({ role: 'system', content: 'drop' }, { role: 'user', content: 5 } as never)
    const msgs = buildReaderMessages(request({ history: history as never }))
    expect(msgs).toHaveLength(13)
    expect(msgs[0].content).toBe('m3')
  })

  it('assembles prompt, runtime block and summary; other locales count as zh-CN', () => {
    const now = new Date('2026-05-01T10:00:00Z')
    expect(runtimeBlock('fr-FR', now)).toContain('- Reply strictly in 简体中文 (UiLocale=zh-CN).')
    expect(runtimeBlock('en-US', now)).toContain('CurrentTimeISO: 2026-05-01T10:00:00.000Z')
    const full = assembleSystemPrompt('BASE', { locale: 'en-US', sessionSummary: ' older ' }, now)
    expect(full.startsWith('BASE\n\n### Runtime\n')).toBe(true)
    expect(full.endsWith('### Session Summary (compressed)\nolder')).toBe(true)
    expect(assembleSystemPrompt('BASE', { locale: 'en-US', sessionSummary: '  ' }, now)).not.toContain('Session Summary')
    const headings = readerSystemPrompt().split('\n').filter((l) => l.startsWith('### '))
    expect(headings).toHaveLength(11)
    expect(headings[8]).toBe('### Critical thinking protocol (when evaluating a claim)')
  })
})

describe('tool purposes', () => {
  it.each([
    ['reader', 'vector_search_chapter', { query: 'whale' }, 'en-US', 'Run semantic search in the current chapter (“whale”); it covers both fuzzy intent and precise keywords.'],
    ['reader', 'vector_search_chapter', { query: 'whale' }, 'zh-CN', '在当前章节做语义检索（whale），兼顾关键词与语义匹配，作为默认证据入口。'],
    ['reader', 'vector_search_book', {}, 'de-DE', '在全书范围做语义检索，扩大证据覆盖面。'],
    ['thought', 'vector_search_book', { query: 'q'.repeat(40) }, 'en-US', `Run in-book semantic search (“${'q'.repeat(35)}…”); it covers fuzzy intent plus names/numbers when phrased precisely.`],
    ['reader', 'conversation_history', {}, 'en-US', 'Retrieve past conversations instead of guessing from memory.'],
    ['reader', 'search_thought_items', {}, 'en-US', 'Call tool to gather more context/evidence.'],
    ['thought', 'list_idea_items', {}, 'zh-CN', '浏览范围内的条目，补充证据覆盖面。'],
    ['reader', 'toString', {}, 'en-US', 'Call tool to gather more context/evidence.'],
  ] as const)('%s %s %s %s', (kind, tool, args, locale, expected) => {
    expect(toolPurpose(kind, tool, args, locale)).toBe(expected)
  })
})

describe('context records', () => {
  const config = { APP_CLIENT_ID: 'cid', APP_CLIENT_SECRET: 'sec', APP_CLIENT_ORIGIN: '', APP_CLIENT_SIGNATURE_URL: '' }
  const deps = {
    ensureAiToken: async (base: string, scope: string[]) => `tok(${base},${scope.join()})`,
    ensureDeviceId: async () => 'dev-1',
    config,
  }
  const scope = { bookId: 'b1', chapterKey: undefined, fullBook: true }

  it('hosted endpoint: AI token, signing on, signature record with the device id', async () => {
    const record = await readerContextPayload(scope, { baseUrl: ' https://svc.test/api/v1/ai/ ', model: 'baai/bge-m3', dimension: 1024 }, deps)
    expect(record).toEqual({
      scope: { bookId: 'b1', fullBook: true },
      vectorEndpoint: {
        baseUrl: 'https://svc.test/api/v1/ai',
        model: 'baai/bge-m3',
        dimension: 1024,
        apiKey: 'tok(https://svc.test,embedding)',
        requireClientSignature: true,
        clientSignature: { clientId: 'cid', clientSecret: 'sec', fingerprint: 'dev-1' },
      },
    })
  })

  it('own endpoint keeps its key and asks for no signature; none gives null', async () => {
    const own = await buildContextVectorEndpoint({ baseUrl: 'http://127.0.0.1:9/v1', model: 'm', apiKey: ' k ' }, deps)
    expect(own).toEqual({ baseUrl: 'http://127.0.0.1:9/v1', model: 'm', apiKey: 'k', requireClientSignature: false })
    expect((await readerContextPayload(scope, { baseUrl: 'x', model: ' ' }, deps)).vectorEndpoint).toBeNull()
    expect((await readerContextPayload(scope, null, deps)).vectorEndpoint).toBeNull()
    const failing = { ...deps, ensureAiToken: () => Promise.reject(new Error('no')) }
    const hosted = await buildContextVectorEndpoint({ baseUrl: 'https://svc.test/api/v1/ai', model: 'm' }, failing)
    expect(hosted).not.toHaveProperty('apiKey')
  })
})
