/*
 * Supplies the SQL text that gives a database file its base tables, indexes and full-text table,
 * as one constant. On a file without a matching record, init_connection reaches apply_schema,
 * which executes the text before the column migrations, the prefix rebuild and the later indexes.
 * Each CREATE carries IF NOT EXISTS, so the batch can run again on a full or half-built file.
 * init_steps_digest hashes the same text, so changing even an SQL comment in it makes the digest
 * differ from kInitStepsDigest, and the schema steps then run on every initialisation until the
 * revision and digest are updated.
 */
#include "db/db.hpp"

namespace db {

// An existing table is left as it is, so a column added here reaches only new files; older ones
// need an ALTER migration too. An index on a migrated column must be created after that migration:
// on a books table lacking completed_at, indexing it here would fail the batch before the column
// arrives. WAL is set outside any transaction, where SQLite allows the switch, and
// schema_steps_done requires it. Only ai_chat_turns declares a foreign key; deleting a books row
// cascades to nothing. The review-card index omits blank notes: a note_text of three spaces trims
// to '' and gets no entry.
const char* const kSchemaSql = R"SQL(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;

CREATE TABLE IF NOT EXISTS books (
  id TEXT PRIMARY KEY NOT NULL,
  title TEXT NOT NULL,
  author TEXT,
  format TEXT NOT NULL,
  rel_path TEXT NOT NULL,
  cover_rel_path TEXT,
  metadata TEXT,
  size INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_opened_at INTEGER,
  progress REAL NOT NULL DEFAULT 0,
  completed_at INTEGER,
  deleted_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_books_deleted_at ON books(deleted_at);
CREATE INDEX IF NOT EXISTS idx_books_updated_at ON books(updated_at);

CREATE TABLE IF NOT EXISTS reading_positions (
  book_id TEXT PRIMARY KEY NOT NULL,
  locator_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS annotations (
  id TEXT PRIMARY KEY NOT NULL,
  book_id TEXT NOT NULL,
  type TEXT NOT NULL,
  range_start_json TEXT NOT NULL,
  range_end_json TEXT NOT NULL,
  color_slot INTEGER NOT NULL,
  style_kind TEXT NOT NULL,
  text_color_enabled INTEGER NOT NULL DEFAULT 0,
  note_text TEXT,
  excerpt TEXT,
  chapter_key TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_annotations_book_updated_at ON annotations(book_id, updated_at);
CREATE INDEX IF NOT EXISTS idx_annotations_book_deleted_at ON annotations(book_id, deleted_at);
-- The review cards alone, in id order: the overview reads them without
-- touching the annotation rows and merges them with the review states.
CREATE INDEX IF NOT EXISTS idx_annotations_review_cards ON annotations(id)
  WHERE deleted_at IS NULL AND type = 'note' AND note_text IS NOT NULL AND TRIM(note_text) <> '';

CREATE TABLE IF NOT EXISTS highlight_palette (
  slot INTEGER PRIMARY KEY NOT NULL,
  highlight_bg_hex8 TEXT NOT NULL,
  underline_hex6 TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS reading_daily (
  day TEXT PRIMARY KEY NOT NULL,
  active_ms INTEGER NOT NULL DEFAULT 0,
  sessions INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS reading_daily_books (
  day TEXT NOT NULL,
  book_id TEXT NOT NULL,
  PRIMARY KEY (day, book_id)
);
CREATE INDEX IF NOT EXISTS idx_reading_daily_books_day ON reading_daily_books(day);
CREATE INDEX IF NOT EXISTS idx_reading_daily_books_book_id ON reading_daily_books(book_id);

CREATE TABLE IF NOT EXISTS milestone_events (
  id TEXT PRIMARY KEY NOT NULL,
  kind TEXT NOT NULL,
  occurred_at INTEGER NOT NULL,
  day TEXT NOT NULL,
  dedupe_key TEXT NOT NULL,
  meta_json TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_milestone_events_kind_dedupe ON milestone_events(kind, dedupe_key);
CREATE INDEX IF NOT EXISTS idx_milestone_events_day ON milestone_events(day);

CREATE TABLE IF NOT EXISTS roam_review_state (
  annotation_id TEXT PRIMARY KEY NOT NULL,
  ease_factor REAL NOT NULL DEFAULT 2.5,
  repetitions INTEGER NOT NULL DEFAULT 0,
  interval_days INTEGER NOT NULL DEFAULT 0,
  due_day TEXT NOT NULL,
  last_reviewed_at INTEGER,
  lapses INTEGER NOT NULL DEFAULT 0,
  suspended INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_roam_review_state_due_day ON roam_review_state(due_day);
-- What the overview needs of each state, in the order of the card ids.
CREATE INDEX IF NOT EXISTS idx_roam_review_state_card ON roam_review_state(annotation_id, suspended, due_day);

CREATE TABLE IF NOT EXISTS roam_review_logs (
  id TEXT PRIMARY KEY NOT NULL,
  annotation_id TEXT NOT NULL,
  reviewed_at INTEGER NOT NULL,
  action TEXT NOT NULL,
  grade INTEGER,
  ease_factor_after REAL,
  interval_days_after INTEGER,
  due_day_after TEXT,
  session_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_roam_review_logs_reviewed_at ON roam_review_logs(reviewed_at);

CREATE TABLE IF NOT EXISTS search_index_state (
  book_id TEXT PRIMARY KEY NOT NULL,
  format TEXT NOT NULL,
  indexed_at INTEGER NOT NULL,
  index_version INTEGER NOT NULL,
  chunks INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_search_index_state_updated_at ON search_index_state(updated_at);

CREATE VIRTUAL TABLE IF NOT EXISTS search_chunks_fts USING fts5(
  book_id UNINDEXED,
  format UNINDEXED,
  chapter_key UNINDEXED,
  chapter_title UNINDEXED,
  cfi UNINDEXED,
  page UNINDEXED,
  text,
  tokenize = 'unicode61',
  prefix = '1 2'
);

CREATE TABLE IF NOT EXISTS vector_index_state (
  book_id TEXT PRIMARY KEY NOT NULL,
  embedding_model_id TEXT NOT NULL,
  dim INTEGER NOT NULL,
  chunk_count INTEGER NOT NULL DEFAULT 0,
  built_at INTEGER NOT NULL,
  status TEXT NOT NULL,
  disk_bytes INTEGER NOT NULL DEFAULT 0,
  last_error_json TEXT,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_vector_index_state_updated_at ON vector_index_state(updated_at);

CREATE TABLE IF NOT EXISTS vector_chunks (
  chunk_id TEXT PRIMARY KEY NOT NULL,
  book_id TEXT NOT NULL,
  chapter_key TEXT,
  chapter_title TEXT,
  cfi TEXT,
  page INTEGER,
  text TEXT NOT NULL,
  text_hash TEXT NOT NULL,
  char_count INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_vector_chunks_book_id ON vector_chunks(book_id);

CREATE TABLE IF NOT EXISTS vector_id_map (
  book_id TEXT NOT NULL,
  hnsw_id INTEGER NOT NULL,
  chunk_id TEXT NOT NULL,
  PRIMARY KEY (book_id, hnsw_id)
);
CREATE INDEX IF NOT EXISTS idx_vector_id_map_chunk_id ON vector_id_map(chunk_id);

CREATE TABLE IF NOT EXISTS ai_chat_sessions (
  id TEXT PRIMARY KEY NOT NULL,
  kind TEXT NOT NULL,
  engine TEXT NOT NULL DEFAULT 'zinth',
  book_id TEXT,
  title TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  last_compacted_turn_id TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_opened_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ai_chat_sessions_kind_last_opened_at ON ai_chat_sessions(kind, last_opened_at);
CREATE INDEX IF NOT EXISTS idx_ai_chat_sessions_kind_updated_at ON ai_chat_sessions(kind, updated_at);

CREATE TABLE IF NOT EXISTS ai_chat_turns (
  id TEXT PRIMARY KEY NOT NULL,
  session_id TEXT NOT NULL REFERENCES ai_chat_sessions(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  payload_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ai_chat_turns_session_created_at ON ai_chat_turns(session_id, created_at);

CREATE TABLE IF NOT EXISTS app_kv (
  key TEXT PRIMARY KEY NOT NULL,
  value_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
)SQL";

}  // namespace db
