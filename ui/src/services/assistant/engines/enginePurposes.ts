// What each MCP tool call of a coding-agent run is for, as the work log shows
// it. Tools outside the table have no purpose text.
import { cutText, normalizeLocale } from '../agent/types'

type Kind = 'reader' | 'thought'
type Texts = [zh: string, en: string]

const TABLE: Record<string, { kinds: Kind[]; texts: Texts }> = {
  get_reader_state: {
    kinds: ['reader'],
    texts: ['确认当前书籍/章节/选区范围，避免检索错范围。', 'Confirm current book/chapter/selection scope to avoid searching the wrong context.'],
  },
  get_index_status: {
    kinds: ['reader'],
    texts: ['检查向量索引是否可用，以选择更合适的检索方式。', 'Check whether the vector index is ready to choose the right retrieval method.'],
  },
  vector_search_chapter: {
    kinds: ['reader'],
    texts: [
      '在当前章节做语义检索{q}，兼顾关键词与语义匹配，作为默认证据入口。',
      'Run semantic search in the current chapter{q}; it covers both fuzzy intent and precise keywords.',
    ],
  },
  vector_search_book: {
    kinds: ['reader', 'thought'],
    texts: ['在全书范围做语义检索{q}，扩大证据覆盖面。', 'Run semantic search across the whole book{q} to broaden evidence coverage.'],
  },
  get_book_chapter_content: {
    kinds: ['reader', 'thought'],
    texts: ['拉取章节原文用于核对细节/引用原句。', 'Fetch raw chapter text to verify details / quote exact wording.'],
  },
  get_book_page_range_content: {
    kinds: ['reader', 'thought'],
    texts: ['拉取页面范围原文用于核对细节/引用原句。', 'Fetch raw page-range text to verify details / quote exact wording.'],
  },
  conversation_history: {
    kinds: ['reader', 'thought'],
    texts: ['检索历史对话，避免凭空回忆。', 'Retrieve past conversations instead of guessing from memory.'],
  },
  get_thought_scope: {
    kinds: ['thought'],
    texts: ['确认当前沉思范围（书籍/时间等），避免检索错范围。', 'Confirm the current thought scope (books/time) to avoid searching the wrong context.'],
  },
  list_books: {
    kinds: ['thought'],
    texts: ['拉取书库列表，便于选择引用或限定范围。', 'Fetch the library list to choose references or narrow the scope.'],
  },
  search_thought_items: {
    kinds: ['thought'],
    texts: ['在你的笔记/高亮中检索{q}，收集可引用的证据。', 'Search your notes/highlights{q} to gather citable evidence.'],
  },
  get_reading_range_summary: {
    kinds: ['thought'],
    texts: ['汇总阅读统计，支撑结论或趋势判断。', 'Summarize reading stats to support conclusions or trends.'],
  },
  list_reading_year_daily: {
    kinds: ['thought'],
    texts: ['拉取年度阅读明细，核对统计走势。', 'Fetch yearly reading breakdown to validate trends.'],
  },
  get_analytics_state: {
    kinds: ['thought'],
    texts: ['检查本地行为统计状态，确认可用性。', 'Check local analytics state to confirm availability.'],
  },
  list_analytics_events: {
    kinds: ['thought'],
    texts: ['列出本地行为事件，补充行为线索。', 'List local analytics events to add behavioral context.'],
  },
}
for (const t of ['list_thought_items', 'list_highlight_items', 'list_idea_items']) {
  TABLE[t] = { kinds: ['thought'], texts: ['浏览范围内的条目，补充证据覆盖面。', 'Browse items in scope to broaden evidence coverage.'] }
}

/** The purpose of a call of `tool` (without its server prefix), or undefined. */
export function enginePurpose(kind: Kind, tool: string, args: unknown, localeIn: unknown): string | undefined {
  const row = Object.prototype.hasOwnProperty.call(TABLE, tool) ? TABLE[tool] : undefined
  if (!row || !row.kinds.includes(kind)) return undefined
  const en = normalizeLocale(localeIn) === 'en-US'
  const query = args && typeof args === 'object' ? (args as Record<string, unknown>).query : undefined
  const q = typeof query === 'string' && query ? cutText(query, 36) : ''
  const filler = q ? (en ? ` ("${q}")` : `（${q}）`) : ''
  return row.texts[en ? 1 : 0].replace('{q}', filler)
}
