#include "db/db.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/sql_column.hpp"

namespace db {

namespace {

struct Migration {
  const char* table;
  const char* column;
  const char* sql;
};

// How long a connection waits for another one's write lock.
constexpr int kBusyTimeoutMs = 5000;

constexpr Migration kBooksEarly[] = {
    {"books", "cover_rel_path", "ALTER TABLE books ADD COLUMN cover_rel_path TEXT"},
    {"books", "metadata", "ALTER TABLE books ADD COLUMN metadata TEXT"},
};
constexpr Migration kSessionsEngine = {
    "ai_chat_sessions", "engine", "ALTER TABLE ai_chat_sessions ADD COLUMN engine TEXT NOT NULL DEFAULT 'zinth'"};
// The book a reader session was started in; sessions from before it have none.
constexpr Migration kSessionsBook = {"ai_chat_sessions", "book_id", "ALTER TABLE ai_chat_sessions ADD COLUMN book_id TEXT"};
constexpr Migration kBooksLate[] = {
    {"books", "completed_at", "ALTER TABLE books ADD COLUMN completed_at INTEGER"},
    {"books", "vector_index_status", "ALTER TABLE books ADD COLUMN vector_index_status TEXT"},
    {"books", "vector_index_progress", "ALTER TABLE books ADD COLUMN vector_index_progress INTEGER"},
    {"books", "vector_index_updated_at", "ALTER TABLE books ADD COLUMN vector_index_updated_at INTEGER"},
};
constexpr Migration kChunksPage = {"vector_chunks", "page", "ALTER TABLE vector_chunks ADD COLUMN page INTEGER"};
// The run of full-text rowids that holds a book's chunk rows (a replace
// inserts them in one transaction, so they are consecutive): book queries
// and deletes then read only that run instead of every row of the library.
constexpr Migration kSearchRowidRange[] = {
    {"search_index_state", "chunk_rowid_first", "ALTER TABLE search_index_state ADD COLUMN chunk_rowid_first INTEGER"},
    {"search_index_state", "chunk_rowid_last", "ALTER TABLE search_index_state ADD COLUMN chunk_rowid_last INTEGER"},
};
// Ranges of books indexed before the columns existed, from one pass over
// the chunk rows; a book whose rows are not one run keeps none.
constexpr const char* kSearchRowidRangeBackfill =
    "UPDATE search_index_state SET chunk_rowid_first = r.lo, chunk_rowid_last = r.hi\n"
    "FROM (SELECT book_id, MIN(rowid) AS lo, MAX(rowid) AS hi, COUNT(*) AS n\n"
    "      FROM search_chunks_fts GROUP BY book_id) AS r\n"
    "WHERE r.book_id = search_index_state.book_id AND r.hi - r.lo + 1 = r.n\n"
    "  AND search_index_state.chunks = r.n AND search_index_state.chunk_rowid_first IS NULL";

// The books the completion back-fill can match, so that the back-fill run
// by every call reads only those instead of every book. Created here, once
// the completion column exists; earlier programs simply ignore it.
constexpr const char* kCompletionBackfillIndex =
    "CREATE INDEX IF NOT EXISTS idx_books_completion_backfill ON books(progress) WHERE completed_at IS NULL";

// Books read to the end before the completion column existed count as
// completed when they were last read. The update runs only when the query
// before it finds such a book: an update starts a write even when it
// matches nothing, and would make every read-only command wait behind a
// running writer.
constexpr const char* kCompletionBackfillPending =
    "SELECT EXISTS (SELECT 1 FROM books WHERE completed_at IS NULL AND progress >= 99.5)";
constexpr const char* kCompletionBackfill =
    "UPDATE books\n"
    "SET completed_at = COALESCE(last_opened_at, updated_at)\n"
    "WHERE completed_at IS NULL\n"
    "  AND progress >= 99.5";

// The two orders the library is listed in: newest import first (the
// library list), and recency (the tool servers' book list and walks), each
// read from an index instead of sorting the whole table per call. They lead
// with `deleted_at` so that the test for live books is their first column.
// Earlier programs ignore them.
constexpr const char* kListingIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_books_created_at ON books(deleted_at, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_books_recency ON books(deleted_at, COALESCE(last_opened_at, updated_at) DESC, "
    "created_at DESC)",
};

struct PaletteSlot {
  int slot;
  const char* bg;
  const char* underline;
};
constexpr PaletteSlot kDefaultPalette[] = {
    {1, "#FFE5A466", "#FFE5A4"}, {2, "#C7F2E166", "#C7F2E1"}, {3, "#FFC5D166", "#FFC5D1"},
    {4, "#DCCBFF66", "#DCCBFF"}, {5, "#BEE6FF66", "#BEE6FF"}, {6, "#F8C9E466", "#F8C9E4"},
};

// Adds the column when the list read before lacks it. Another process may
// have added it in between: a failed ALTER whose column now exists is fine.
core::Status migrate(Connection& conn, const std::vector<std::string>& columns, const Migration& m) {
  if (has_column(columns, m.column)) return {};
  auto r = conn.exec(m.sql);
  if (r) return {};
  auto now = table_column_names(conn, m.table);
  if (now && has_column(*now, m.column)) return {};
  return r;
}

core::Status migrate_search_rowid_range(Connection& conn) {
  auto columns = table_column_names(conn, "search_index_state");
  if (!columns) return core::fail(columns.error());
  const bool added = !has_column(*columns, kSearchRowidRange[0].column);
  for (const auto& m : kSearchRowidRange) {
    if (auto r = migrate(conn, *columns, m); !r) return core::fail(r.error());
  }
  // Filled once, when the columns arrive. Rows left without a range (or
  // with one that no longer holds) are answered by the query over the whole
  // table.
  if (!added) return {};
  if (auto r = conn.exec(kSearchRowidRangeBackfill); !r) return core::fail(r.error());
  return {};
}

core::Status seed_palette(Connection& conn) {
  const int64_t now = now_ms();
  auto tx = core::sql::Transaction::begin(conn);
  if (!tx) return core::fail(tx.error());
  auto stmt = conn.prepare(
      "INSERT INTO highlight_palette (slot, highlight_bg_hex8, underline_hex6, updated_at) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return core::fail(stmt.error());
  for (const auto& p : kDefaultPalette) {
    stmt->reset();
    stmt->bind(1, p.slot).bind(2, p.bg).bind(3, p.underline).bind(4, now);
    if (auto r = stmt->run(); !r) return r;
  }
  return tx->commit();
}

}  // namespace

core::Result<Connection> open_connection(const std::filesystem::path& path) {
  auto conn = Connection::open(path);
  if (!conn) return conn;
  sqlite3_busy_timeout(conn->raw(), kBusyTimeoutMs);
  // Debian's SQLite leaves foreign keys off by default; the cascade of chat
  // turns needs them on every connection.
  if (auto r = conn->exec("PRAGMA foreign_keys=ON;"); !r) return core::fail(r.error());
  // A connection of a one-call process (and each new one of a long-lived
  // process) starts with an empty page cache; SQLite's default of 2 MB is
  // smaller than the tables that some single statements walk (the review
  // seeding scans every note), and pages read once are then read again
  // within the same call. The cache grows only as pages are read, so small
  // calls pay nothing for this.
  if (auto r = conn->exec("PRAGMA cache_size=-32768;"); !r) return core::fail(r.error());
  // Pages are read through a mapping of the file instead of being copied
  // into that cache: a call that walks a large table (the library list)
  // takes them from the system's file cache, shared with the other
  // programs, without a read and a fresh page of memory each.
  if (auto r = conn->exec("PRAGMA mmap_size=1073741824;"); !r) return core::fail(r.error());
  // The write-ahead log is removed when the last connection to the file
  // closes; a long-lived process keeps connections open, so a log grown by
  // one large write (a book's index) is cut back when it next starts over.
  if (auto r = conn->exec("PRAGMA journal_size_limit=67108864;"); !r) return core::fail(r.error());
  return conn;
}

core::Result<std::vector<std::string>> table_column_names(Connection& conn, const std::string& table) {
  // The table name is one of the fixed names above, never outside input.
  auto stmt = conn.prepare("PRAGMA table_info(" + table + ")");
  if (!stmt) return core::fail(stmt.error());
  return core::sql::collect<std::string>(
      *stmt, [](const core::sql::Statement& s) -> core::Result<std::string> { return s.get_text(1); });
}

bool has_column(const std::vector<std::string>& columns, const std::string& name) {
  for (const auto& c : columns) {
    if (c == name) return true;
  }
  return false;
}

core::Result<int64_t> palette_slot_count(Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(1) FROM highlight_palette");
  if (!stmt) return core::fail(stmt.error());
  auto count = core::sql::query_one<int64_t>(
      *stmt, [](const core::sql::Statement& s) -> core::Result<int64_t> { return s.get_int64(0); });
  if (!count) return core::fail(count.error());
  return count->value_or(0);
}

// Several first runs at once can collide on the schema batch in ways SQLite
// answers as busy at once, without waiting (a write asked for from a
// snapshot another connection has moved past since). The batch only creates
// what is missing, so it is run again until the usual wait has passed.
static core::Status apply_schema(Connection& conn) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(kBusyTimeoutMs);
  for (int attempt = 1;; ++attempt) {
    auto r = conn.exec(kSchemaSql);
    if (r || r.error() != "database is locked" || steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(milliseconds(std::min(attempt * 5, 50)));
  }
}

namespace {

// What the schema steps (the batch, the migrations, the range and prefix
// work, the indexes) have done to a file is recorded in its user_version:
// this revision of the steps in the high half, the file's schema_version
// after them in the low half. Any later change of the schema, by any
// program or tool, moves schema_version, and another build of the steps
// records another revision, so a matching record means the file is exactly
// as these steps left it and they can be skipped. Raise kInitRevision with
// every change to those steps and put their new digest in kInitStepsDigest
// (a test compares the two); until then a build never skips them.
constexpr int64_t kInitRevision = 2;
constexpr uint32_t kInitStepsDigest = 0x42f2204e;

constexpr int64_t kSchemaVersionMask = 0xFFFF;

// Whether this build recorded the digest of its own steps; the digest is
// taken once per process, not on every unit of work's init.
bool steps_digest_recorded() {
  static const bool recorded = kInitStepsDigest == init_steps_digest();
  return recorded;
}

int64_t init_record(int64_t schema_version) { return (kInitRevision << 16) | (schema_version & kSchemaVersionMask); }

struct FileState {
  int64_t user_version = 0;
  int64_t schema_version = 0;
  std::string journal_mode;
};

core::Result<FileState> read_file_state(Connection& conn) {
  auto st = conn.prepare(
      "SELECT user_version, schema_version, journal_mode FROM pragma_user_version, pragma_schema_version, "
      "pragma_journal_mode");
  if (!st) return core::fail(st.error());
  auto state = core::sql::query_one<FileState>(*st, [](const core::sql::Statement& s) -> core::Result<FileState> {
    return FileState{s.get_int64(0), s.get_int64(1), s.get_text(2)};
  });
  if (!state) return core::fail(state.error());
  if (!*state) return core::fail(core::sql_column::kNoRows);
  return std::move(**state);
}

bool schema_steps_done(const FileState& f) {
  return steps_digest_recorded() && f.journal_mode == "wal" &&
         f.user_version == init_record(f.schema_version);
}

// Records the file's schema as these steps left it. The schema_version is
// read in the same write transaction, so the record never names a later
// schema than the one read.
core::Status record_schema_steps(Connection& conn) {
  if (!steps_digest_recorded()) return {};
  auto tx = core::sql::Transaction::begin(conn, core::sql::Transaction::Mode::Immediate);
  if (!tx) return core::fail(tx.error());
  auto state = read_file_state(conn);
  if (!state) return core::fail(state.error());
  // The value is a number made here, never outside input.
  if (auto r = conn.exec("PRAGMA user_version=" + std::to_string(init_record(state->schema_version))); !r) return r;
  return tx->commit();
}

core::Status run_schema_steps(Connection& conn) {
  if (auto r = apply_schema(conn); !r) return core::fail(r.error());

  auto books = table_column_names(conn, "books");
  if (!books) return core::fail(books.error());
  for (const auto& m : kBooksEarly) {
    if (auto r = migrate(conn, *books, m); !r) return core::fail(r.error());
  }

  auto sessions = table_column_names(conn, "ai_chat_sessions");
  if (!sessions) return core::fail(sessions.error());
  if (auto r = migrate(conn, *sessions, kSessionsEngine); !r) return core::fail(r.error());
  if (auto r = migrate(conn, *sessions, kSessionsBook); !r) return core::fail(r.error());

  for (const auto& m : kBooksLate) {
    if (auto r = migrate(conn, *books, m); !r) return core::fail(r.error());
  }

  auto chunks = table_column_names(conn, "vector_chunks");
  if (!chunks) return core::fail(chunks.error());
  if (auto r = migrate(conn, *chunks, kChunksPage); !r) return core::fail(r.error());

  if (auto r = migrate_search_rowid_range(conn); !r) return core::fail(r.error());
  if (auto r = migrate_search_prefix_index(conn); !r) return core::fail(r.error());

  if (auto r = conn.exec(kCompletionBackfillIndex); !r) return core::fail(r.error());
  for (const char* sql : kListingIndexes) {
    if (auto r = conn.exec(sql); !r) return core::fail(r.error());
  }
  return record_schema_steps(conn);
}

core::Result<bool> completion_backfill_pending(Connection& conn) {
  auto st = conn.prepare(kCompletionBackfillPending);
  if (!st) return core::fail(st.error());
  auto pending = core::sql::query_one<bool>(
      *st, [](const core::sql::Statement& s) -> core::Result<bool> { return s.get_int64(0) != 0; });
  if (!pending) return core::fail(pending.error());
  return pending->value_or(false);
}

}  // namespace

// The whole sequence on an open connection.
core::Status init_connection(Connection& conn) {
  auto file = read_file_state(conn);
  if (!file) return core::fail(file.error());
  if (!schema_steps_done(*file)) {
    if (auto r = run_schema_steps(conn); !r) return r;
  }

  // The back-fill and the palette are the file's content, which programs
  // that keep no record change too: both are checked on every call, and
  // written only when something is missing.
  auto pending = completion_backfill_pending(conn);
  if (!pending) return core::fail(pending.error());
  if (*pending) {
    if (auto r = conn.exec(kCompletionBackfill); !r) return core::fail(r.error());
  }

  auto count = palette_slot_count(conn);
  if (!count) return core::fail(count.error());
  if (*count == 0) {
    auto seeded = seed_palette(conn);
    if (!seeded) {
      // A concurrent first run may have seeded it a moment earlier.
      auto again = palette_slot_count(conn);
      if (!again || *again == 0) return seeded;
    }
  }
  return {};
}

core::Result<SchemaStamp> schema_stamp(Connection& conn) {
  auto st = conn.prepare("SELECT user_version, schema_version FROM pragma_user_version, pragma_schema_version");
  if (!st) return core::fail(st.error());
  auto stamp = core::sql::query_one<SchemaStamp>(*st, [](const core::sql::Statement& s) -> core::Result<SchemaStamp> {
    return SchemaStamp{s.get_int64(0), s.get_int64(1)};
  });
  if (!stamp) return core::fail(stamp.error());
  if (!*stamp) return core::fail(core::sql_column::kNoRows);
  return **stamp;
}

namespace {

// FNV-1a over the texts, each followed by a zero byte.
void digest_text(uint32_t& h, std::string_view text) {
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  h = (h ^ 0u) * 16777619u;
}

}  // namespace

uint32_t init_steps_digest() {
  uint32_t h = 2166136261u;
  digest_text(h, kSchemaSql);
  for (const auto& m : kBooksEarly) digest_text(h, m.sql);
  digest_text(h, kSessionsEngine.sql);
  digest_text(h, kSessionsBook.sql);
  for (const auto& m : kBooksLate) digest_text(h, m.sql);
  digest_text(h, kChunksPage.sql);
  for (const auto& m : kSearchRowidRange) digest_text(h, m.sql);
  digest_text(h, kSearchRowidRangeBackfill);
  for (std::string_view sql : search_prefix_statements()) digest_text(h, sql);
  digest_text(h, kCompletionBackfillIndex);
  for (const char* sql : kListingIndexes) digest_text(h, sql);
  return h;
}

uint32_t recorded_init_steps_digest() { return kInitStepsDigest; }

int64_t now_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

std::string error_text(const Connection& conn) { return conn.last_error(); }

}  // namespace db
