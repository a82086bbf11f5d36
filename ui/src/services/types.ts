// Transfer records of the back-end commands (JSON field names as sent).

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json }

export interface BookRecord {
  id: string
  title: string
  author: string | null
  metadata: unknown
  format: string
  relPath: string
  coverUrl: string | null
  size: number
  createdAt: number
  updatedAt: number
  lastOpenedAt: number | null
  progress: number
  completedAt: number | null
  deletedAt: number | null
  vectorIndexStatus: string | null
  vectorIndexProgress: number | null
  vectorIndexUpdatedAt: number | null
}

export interface ImportFailure {
  id?: string
  title: string
  reason: string
  message: string
}

export interface ImportBooksResultDto {
  jobId: string
  accepted: { book: BookRecord }[]
  duplicates: { id: string; title: string }[]
  failed: ImportFailure[]
}

export interface ReadingPositionDto {
  bookId: string
  locator: unknown
  updatedAt: number
}

export interface ReaderLocatorRangeDto {
  start: unknown
  end: unknown
}

export interface ReaderAnnotationStyleDto {
  kind: string
  colorSlot: number
  textColorEnabled?: boolean | null
}

export interface AnnotationDto {
  id: string
  bookId: string
  type: 'highlight' | 'note'
  range: ReaderLocatorRangeDto
  style: ReaderAnnotationStyleDto
  noteText: string | null
  excerpt: string | null
  chapterKey: string | null
  createdAt: number
  updatedAt: number
  deletedAt: number | null
}

export interface HighlightPaletteSlotDto {
  slot: number
  highlightBgHex8: string
  underlineHex6: string
  updatedAt: number
}

export interface SearchIndexStateDto {
  bookId: string
  format: string
  indexedAt: number
  indexVersion: number
  chunks: number
  updatedAt: number
}

export interface SearchChunkInput {
  chapterKey?: string | null
  chapterTitle?: string | null
  cfi?: string | null
  page?: number | null
  text: string
}

export interface SearchHitDto {
  bookId: string
  bookTitle: string
  bookAuthor: string | null
  format: string
  chapterKey: string | null
  chapterTitle: string | null
  cfi: string | null
  page: number | null
  snippet: string
  rank: number
}

export interface VectorIndexStateDto {
  bookId: string
  embeddingModelId: string
  dim: number
  chunkCount: number
  builtAt: number
  status: 'ready' | 'failed'
  diskBytes: number
  updatedAt: number
  lastErrorJson: string | null
}

export interface VectorHitDto {
  bookId: string
  chapterKey: string | null
  chapterTitle: string | null
  cfi: string | null
  page: number | null
  snippet: string
  hnswId: number
  score: number
}

export interface ApplyDailyDeltaDto {
  day: string
  addActiveMs: number
  addSessions: number
  bookIds: string[]
}

export interface DailyStatDto {
  day: string
  activeMs: number
  sessions: number
}

export interface RangeSummaryDto {
  activeMs: number
  sessions: number
  activeDays: number
  distinctBooks: number
  highlightCount: number
  noteCount: number
  noteChars: number
}

export interface MilestoneEventDto {
  id: string
  kind: 'finish_book' | 'read_hours' | 'streak_days'
  occurredAt: number
  day: string
  meta: Record<string, unknown>
}

export interface RoamOverviewDto {
  dueCount: number
}

export interface RoamQueueItemDto {
  annotationId: string
  bookId: string
  bookTitle: string
  chapterKey: string | null
  excerpt: string
  noteText: string
  dueDay: string
  repetitions: number
}

export interface AiChatSessionDto {
  id: string
  kind: string
  engine?: string
  bookId?: string | null
  title?: string
  summary?: string
  lastCompactedTurnId?: string | null
  createdAt?: number
  updatedAt?: number
  lastOpenedAt?: number
}

export interface AiChatTurnDto {
  id: string
  sessionId: string
  createdAt?: number
  payload: unknown
}

export interface ChatSessionView {
  id: string
  kind: string
  engine: string
  /** The book a reader session was started in; null for other sessions and older ones. */
  bookId: string | null
  title: string
  summary: string
  lastCompactedTurnId: string | null
  createdAt: number
  updatedAt: number
  lastOpenedAt: number
}

export interface ChatTurnView {
  id: string
  sessionId: string
  createdAt: number
  payload: unknown
}

/** The front end's view of one book. */
export interface LibraryBook {
  id: string
  title: string
  author: string
  format: string
  progress: number
  lastReadAt?: string
  completedAt?: string
  coverImg?: string
  vectorIndexStatus?: string
  vectorIndexProgress?: number
  vectorIndexUpdatedAt?: string
}

export interface ImportOutcome {
  imported: LibraryBook[]
  duplicateCount: number
  failed: ImportFailure[]
  /** The titles of the duplicates, when the back end named them. */
  duplicateTitles?: string[]
}

/** An import under way: how many of its files have been started, and the current one. */
export interface ImportProgress {
  total: number
  started: number
  title: string | null
}

export type VectorIndexStatus = 'not_started' | 'queued' | 'running' | 'ready' | 'failed'

export interface VectorIndexUiState {
  bookId: string
  status: VectorIndexStatus
  progress: number
  updatedAt: number
  error: string | null
}
