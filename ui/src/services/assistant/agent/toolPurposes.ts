// What each tool call is for, as the work log shows it.
import { cutText, normalizeLocale } from './types'

type Kind = 'reader' | 'thought'
type Texts = [zh: string, en: string]

const BOTH = 'both'
const TABLE: Record<string, Partial<Record<Kind | typeof BOTH, Texts>>> = {
  get_reader_state: {
    reader: ['确认当前书籍/章节/选区范围，避免检索错范围。', 'Confirm current book/chapter/selection scope to avoid searching the wrong context.'],
  },
  get_index_status: {
    reader: ['检查向量索引是否可用，以选择更合适的检索方式。', 'Check whether the vector index is ready to choose the right retrieval method.'],
  },
  vector_search_chapter: {
    reader: [
      '在当前章节做语义检索{q}，兼顾关键词与语义匹配，作为默认证据入口。',
      'Run semantic search in the current chapter{q}; it covers both fuzzy intent and precise keywords.',
    ],
  },
  vector_search_book: {
    reader: ['在全书范围做语义检索{q}，扩大证据覆盖面。', 'Run semantic search across the whole book{q} to broaden evidence coverage.'],
    thought: [
      '在书内做语义检索{q}，既能处理模糊需求，也能覆盖关键词/人名/数字。',
      'Run in-book semantic search{q}; it covers fuzzy intent plus names/numbers when phrased precisely.',
    ],
  },
  get_book_chapter_content: {
    both: ['拉取章节原文用于核对细节/引用原句。', 'Fetch raw chapter text to verify details / quote exact wording.'],
  },
  get_book_page_range_content: {
    both: ['拉取页面范围原文用于核对细节/引用原句。', 'Fetch raw page-range text to verify details / quote exact wording.'],
  },
  save_as_idea: {
    reader: ['把本次结论保存为笔记/想法，便于回顾。', 'Save the derived idea as a note for future review.'],
  },
  add_roam_quiz: {
    reader: ['生成自测卡片，帮助记忆与复习。', 'Create a quiz card to support retention and review.'],
  },
  conversation_history: {
    both: ['检索历史对话，避免凭空回忆。', 'Retrieve past conversations instead of guessing from memory.'],
  },
  get_thought_scope: {
    thought: [
      '确认当前沉思范围（书籍/时间等），避免检索错范围。',
      'Confirm the current thought scope (books/time) to avoid searching the wrong context.',
    ],
  },
  search_thought_items: {
    thought: ['在你的笔记/高亮中检索{q}，收集可引用的证据。', 'Search your notes/highlights{q} to gather citable evidence.'],
  },
}
const BROWSE: Texts = ['浏览范围内的条目，补充证据覆盖面。', 'Browse items in scope to broaden evidence coverage.']
for (const t of ['list_thought_items', 'list_highlight_items', 'list_idea_items']) TABLE[t] = { thought: BROWSE }
const DATA: Texts = ['读取行为/阅读数据，用于客观分析与总结。', 'Load reading/analytics data for objective analysis and summary.']
for (const t of ['get_reading_range_summary', 'list_reading_year_daily', 'get_analytics_state', 'list_analytics_events']) {
  TABLE[t] = { thought: DATA }
}
const OTHER: Texts = ['调用工具以获取更多上下文/证据。', 'Call tool to gather more context/evidence.']

export function toolPurpose(kind: Kind, tool: string, args: unknown, localeIn: unknown): string {
  const en = normalizeLocale(localeIn) === 'en-US'
  const row = Object.prototype.hasOwnProperty.call(TABLE, tool) ? TABLE[tool] : undefined
  const texts = row?.[kind] ?? row?.[BOTH] ?? OTHER
  const query = args && typeof args === 'object' ? (args as Record<string, unknown>).query : undefined
  const q = typeof query === 'string' && query ? cutText(query, 36) : ''
  const filler = q ? (en ? ` (“${q}”)` : `（${q}）`) : ''
  return texts[en ? 1 : 0].replace('{q}', filler)
}
