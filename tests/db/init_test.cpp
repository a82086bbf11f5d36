/*
 * Checks what db::init makes of a database file: a new one, an older one, one already initialised,
 * and ones it cannot open. Most tests follow one path: initialise a file, change it through a raw
 * connection, run init again and read the result through another raw connection. The later tests
 * cover several threads at once, a held write lock, and the record in user_version that lets init
 * skip its schema steps. That record pairs a revision of the steps with SQLite's own
 * schema_version, so a change to either makes the steps run again.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "db/db.hpp"
#include "support/temp_dir.hpp"

namespace {

using core::sql::Connection;
using testing_support::TempDir;

// Opens the file without db::init, so a test can look at it or alter it without the schema steps
// running in between.
Connection open_raw(const std::filesystem::path& p) {
  auto c = Connection::open(p);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// Reads the first column of the first row; a query that gives no row fails the test.
int64_t scalar(Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.has_value()) << s.error();
  auto row = s->step();
  EXPECT_TRUE(row.has_value() && *row);
  return s->get_int64(0);
}

std::string text_scalar(Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.has_value()) << s.error();
  auto row = s->step();
  EXPECT_TRUE(row.has_value() && *row);
  return s->get_text(0);
}

// Everything the schema holds, as text, to compare two states of a file.
std::string schema_dump(Connection& c) {
  auto s = c.prepare("SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
  std::string out;
  while (*s->step()) out += s->get_text(0) + "\n";
  // The palette's updated_at is part of the dump, so rows seeded a second time with the same
  // colours but a new time would still show as a change.
  auto p = c.prepare("SELECT slot || highlight_bg_hex8 || underline_hex6 || updated_at FROM highlight_palette ORDER BY slot");
  while (*p->step()) out += p->get_text(0) + "\n";
  return out;
}

// The assertion leaves only this helper, not the calling test, which goes on after a failed
// statement.
void exec(Connection& c, const std::string& sql) {
  auto r = c.exec(sql);
  ASSERT_TRUE(r.has_value()) << r.error();
}

TEST(DbInit, NewFileGetsFullSchemaWalAndPalette) {
  TempDir dir;
  const auto path = dir / "tolvan.sqlite3";
  ASSERT_TRUE(db::init(path).has_value());
  auto c = open_raw(path);

  const std::set<std::string> tables = {
      "books", "reading_positions", "annotations", "highlight_palette", "reading_daily", "reading_daily_books",
      "milestone_events", "roam_review_state", "roam_review_logs", "search_index_state", "vector_index_state",
      "vector_chunks", "vector_id_map", "ai_chat_sessions", "ai_chat_turns", "app_kv"};
  // The full-text table is left out together with the shadow tables FTS5 creates under its name,
  // and is checked by itself below. SQLite's internal tables are left out too.
  auto s = c.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "AND name NOT LIKE 'search_chunks_fts%'");
  std::set<std::string> found;
  while (*s->step()) found.insert(s->get_text(0));
  EXPECT_EQ(found, tables);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'search_chunks_fts' AND sql LIKE '%fts5%'"), 1);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 22);
  EXPECT_EQ(text_scalar(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM highlight_palette"), 6);
  // One distinct time for six rows: the whole palette is stamped with a single value.
  EXPECT_EQ(scalar(c, "SELECT COUNT(DISTINCT updated_at) FROM highlight_palette"), 1);
  EXPECT_EQ(text_scalar(c, "SELECT highlight_bg_hex8 || underline_hex6 FROM highlight_palette WHERE slot = 4"),
            "#DCCBFF66#DCCBFF");

  // The three vector status columns exist only through their migration: last.
  auto cols = db::table_column_names(c, "books");
  ASSERT_TRUE(cols.has_value());
  // Guards the index arithmetic below, which counts back from the end.
  ASSERT_GE(cols->size(), 3u);
  EXPECT_EQ((*cols)[cols->size() - 3], "vector_index_status");
  EXPECT_EQ(cols->back(), "vector_index_updated_at");

  // Defaults and relations the rest of the system relies on.
  exec(c, "INSERT INTO ai_chat_sessions (id, kind, title, created_at, updated_at, last_opened_at) VALUES ('s', 'thought', 't', 1, 1, 1)");
  EXPECT_EQ(text_scalar(c, "SELECT engine FROM ai_chat_sessions WHERE id = 's'"), "zinth");
  // SQLite keeps this setting per connection, not in the file, so this raw one turns it on before
  // the delete below can cascade to the turn.
  exec(c, "PRAGMA foreign_keys=ON");
  exec(c, "INSERT INTO ai_chat_turns (id, session_id, created_at, payload_json) VALUES ('t1', 's', 1, '{}')");
  exec(c, "DELETE FROM ai_chat_sessions WHERE id = 's'");
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM ai_chat_turns"), 0);
  exec(c, "INSERT INTO milestone_events VALUES ('m1', 'finish_book', 1, '2026-01-01', 'k', '{}')");
  // Only the id and the third value differ from the row just inserted, so the refusal comes from a
  // uniqueness rule over other columns.
  EXPECT_FALSE(c.exec("INSERT INTO milestone_events VALUES ('m2', 'finish_book', 2, '2026-01-01', 'k', '{}')"));
}

TEST(DbInit, SecondRunChangesNothing) {
  TempDir dir;
  const auto path = dir / "tolvan.sqlite3";
  ASSERT_TRUE(db::init(path).has_value());
  std::string before;
  {
    // The inner scope closes this connection before init runs the second time, so the rerun works
    // on a file nobody else holds.
    auto c = open_raw(path);
    before = schema_dump(c);
  }
  ASSERT_TRUE(db::init(path).has_value());
  auto c = open_raw(path);
  EXPECT_EQ(schema_dump(c), before);
}

TEST(DbInit, MigratesOlderFile) {
  TempDir dir;
  const auto path = dir / "old.sqlite3";
  {
    // Builds tables that lack later columns: books has no completed_at, sessions have no engine,
    // chunks have no page. One finished book and one session are there to show that existing rows
    // are carried over.
    auto c = open_raw(path);
    exec(c,
         "CREATE TABLE books (id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL, author TEXT, format TEXT NOT NULL, "
         "rel_path TEXT NOT NULL, size INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, "
         "last_opened_at INTEGER, progress REAL NOT NULL DEFAULT 0, deleted_at INTEGER);"
         "CREATE TABLE ai_chat_sessions (id TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, title TEXT NOT NULL, "
         "summary TEXT NOT NULL DEFAULT '', last_compacted_turn_id TEXT, created_at INTEGER NOT NULL, "
         "updated_at INTEGER NOT NULL, last_opened_at INTEGER NOT NULL);"
         "CREATE TABLE vector_chunks (chunk_id TEXT PRIMARY KEY NOT NULL, book_id TEXT NOT NULL, chapter_key TEXT, "
         "chapter_title TEXT, cfi TEXT, text TEXT NOT NULL, text_hash TEXT NOT NULL, char_count INTEGER NOT NULL, "
         "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
         "INSERT INTO ai_chat_sessions (id, kind, title, created_at, updated_at, last_opened_at) "
         "VALUES ('old', 'reader', 'Old talk', 1, 2, 3);"
         "INSERT INTO books (id, title, format, rel_path, size, created_at, updated_at, progress) "
         "VALUES ('b1', 'Done', 'epub', 'books/b1/original.epub', 1, 10, 20, 100);");
  }
  ASSERT_TRUE(db::init(path).has_value());
  auto c = open_raw(path);
  auto books = *db::table_column_names(c, "books");
  // The old table ended at deleted_at. New columns are appended, so the last six names show both
  // that each was added and in which order.
  const std::vector<std::string> tail(books.end() - 6, books.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"cover_rel_path", "metadata", "completed_at", "vector_index_status",
                                            "vector_index_progress", "vector_index_updated_at"}));
  EXPECT_EQ(text_scalar(c, "SELECT engine FROM ai_chat_sessions WHERE id = 'old'"), "zinth");
  EXPECT_TRUE(db::has_column(*db::table_column_names(c, "vector_chunks"), "page"));
  // Back-fill runs after the column exists, and so does the index it reads.
  EXPECT_EQ(scalar(c, "SELECT completed_at FROM books WHERE id = 'b1'"), 20);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_books_completion_backfill'"), 1);
}

// A file written before the review indexes existed gets them, filled with
// the rows already there.
TEST(DbInit, AddsReviewIndexesToAnEarlierFile) {
  TempDir dir;
  const auto path = dir / "tolvan.sqlite3";
  ASSERT_TRUE(db::init(path).has_value());
  {
    auto c = open_raw(path);
    // The rows go in after the indexes are dropped, so only the rebuild can put them there. The
    // second note is a single space, which TRIM empties, and so must not count as a review card.
    exec(c,
         "DROP INDEX idx_annotations_review_cards; DROP INDEX idx_roam_review_state_card;"
         "INSERT INTO annotations (id, book_id, type, range_start_json, range_end_json, color_slot, style_kind, "
         "note_text, created_at, updated_at) VALUES ('card', 'b', 'note', '{}', '{}', 0, 'highlight', 'idea', 1, 1),"
         "('blank', 'b', 'note', '{}', '{}', 0, 'highlight', ' ', 1, 1);"
         "INSERT INTO roam_review_state (annotation_id, due_day, created_at, updated_at) "
         "VALUES ('card', '2000-01-01', 1, 1);");
  }
  ASSERT_TRUE(db::init(path).has_value());
  auto c = open_raw(path);
  // INDEXED BY makes SQLite refuse the query if the index is missing or cannot serve this
  // condition. The count thus checks the index as well as the rows, and a change to the index's
  // own condition can break it.
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM annotations INDEXED BY idx_annotations_review_cards "
                      "WHERE deleted_at IS NULL AND type = 'note' AND note_text IS NOT NULL AND TRIM(note_text) <> ''"),
            1);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM roam_review_state INDEXED BY idx_roam_review_state_card "
                      "WHERE annotation_id = 'card'"),
            1);
  // The integrity check also compares index entries with their table rows, so an index that was
  // only partly filled would be reported.
  EXPECT_EQ(text_scalar(c, "PRAGMA integrity_check"), "ok");
}

TEST(DbInit, CompletionBackFill) {
  TempDir dir;
  const auto path = dir / "tolvan.sqlite3";
  ASSERT_TRUE(db::init(path).has_value());
  {
    auto c = open_raw(path);
    // The rows cover both sides of the threshold and the choice of time. 99.5 counts as finished
    // and 99.4 does not; an opened book takes last_opened_at (700), one never opened takes
    // updated_at (500). A deleted book is filled in too, and a completion time already present
    // (42) stays.
    exec(c,
         "INSERT INTO books (id, title, format, rel_path, size, created_at, updated_at, last_opened_at, progress, deleted_at) VALUES "
         "('never_opened', 't', 'epub', 'x', 1, 1, 500, NULL, 99.5, NULL),"
         "('opened', 't', 'epub', 'x', 1, 1, 500, 700, 99.9, NULL),"
         "('unfinished', 't', 'epub', 'x', 1, 1, 500, 700, 99.4, NULL),"
         "('deleted', 't', 'epub', 'x', 1, 1, 500, NULL, 100, 900);"
         "INSERT INTO books (id, title, format, rel_path, size, created_at, updated_at, progress, completed_at) VALUES "
         "('kept', 't', 'epub', 'x', 1, 1, 500, 100, 42);");
  }
  // The rows were added after the first run, so it is this second run that fills them in.
  ASSERT_TRUE(db::init(path).has_value());
  auto c = open_raw(path);
  struct Case { const char* id; int64_t completed; };  // -1: stays null
  for (auto [id, want] : {Case{"never_opened", 500}, Case{"opened", 700}, Case{"unfinished", -1},
                          Case{"deleted", 500}, Case{"kept", 42}}) {
    // Null is read as -1, a value none of the times above uses, so an untouched row can be told
    // from a filled one.
    auto s = c.prepare("SELECT IFNULL(completed_at, -1) FROM books WHERE id = ?1");
    s->bind(1, id);
    ASSERT_TRUE(*s->step());
    EXPECT_EQ(s->get_int64(0), want) << id;
  }
}

TEST(DbInit, PaletteIsSeededOnlyWhenEmpty) {
  TempDir dir;
  const auto path = dir / "tolvan.sqlite3";
  ASSERT_TRUE(db::init(path).has_value());
  {
    auto c = open_raw(path);
    exec(c, "DELETE FROM highlight_palette WHERE slot > 1");
  }
  ASSERT_TRUE(db::init(path).has_value());
  {
    auto c = open_raw(path);
    // One row left is enough to hold back the seeding: the five deleted ones do not return. Only
    // the empty table below gets all six again.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM highlight_palette"), 1);
    exec(c, "DELETE FROM highlight_palette");
  }
  ASSERT_TRUE(db::init(path).has_value());
  auto c = open_raw(path);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM highlight_palette"), 6);
}

TEST(DbInit, OpeningFailuresCarryTheirText) {
  TempDir dir;
  // The parent folder does not exist, and init is expected to report that instead of creating it.
  const auto missing = dir / "no-such-folder" / "tolvan.sqlite3";
  auto r = db::init(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "unable to open database file: " + missing.string());

  const auto junk = dir / "junk.sqlite3";
  // A file of plain text long enough to be read as a page, but without SQLite's header.
  const std::string content(4096, 'x');
  std::ofstream(junk) << content;
  auto j = db::init(junk);
  ASSERT_FALSE(j.has_value());
  EXPECT_EQ(j.error(), "file is not a database");
  std::ifstream in(junk);
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A refused file must keep its content byte for byte, since it may be something else the user
  // owns.
  EXPECT_EQ(after, content);
}

TEST(DbInit, ConcurrentFirstRunsAllSucceed) {
  TempDir dir;
  const auto path = dir / "tolvan.sqlite3";
  constexpr int kThreads = 8;
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed. The slots are read after all threads have joined.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        // The connection is released at the end of each round, so later rounds meet a file that
        // other threads may still be initialising.
        auto r = db::init_and_open(path);
        if (!r) errors[i] = r.error();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto c = open_raw(path);
  // Threads that all find an empty palette must not seed it twice: six rows, however the runs
  // interleave.
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM highlight_palette"), 6);
}

// While another connection holds the write lock, init on a file that needs
// nothing goes on reading; init that has something to write (here a book
// waiting for its completion time) waits and then reports the lock.
TEST(DbInit, WritesOnlyWhatItMendsWhileAWriterHoldsTheLock) {
  struct Case {
    const char* name;
    const char* before;  // run on the file before the lock is taken
    const char* error;   // empty: init succeeds
  };
  const Case cases[] = {
      {"current file", "", ""},
      {"a finished book without its completion time",
       "INSERT INTO books (id, title, format, rel_path, size, created_at, updated_at, progress) "
       "VALUES ('b', 't', 'epub', 'x', 1, 1, 1, 100)",
       "database is locked"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "tolvan.sqlite3";
    ASSERT_TRUE(db::init(path).has_value());
    auto holder = open_raw(path);
    // Committed before the transaction below begins, so init can see the unfinished book while the
    // lock is held.
    exec(holder, c.before);
    // BEGIN IMMEDIATE takes the write lock at once. In write-ahead mode readers are not blocked by
    // it, which is why a run that only reads can succeed.
    exec(holder, "BEGIN IMMEDIATE; UPDATE app_kv SET updated_at = 0;");
    // Runs on a connection of its own while the holder's transaction is still open. The first case
    // has nothing to write; the second has to set a completion time and cannot.
    auto r = db::init(path);
    if (*c.error == '\0') {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
      auto conn = db::init_and_open(path);
      ASSERT_TRUE(conn.has_value()) << c.name << ": " << conn.error();
      EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM highlight_palette"), 6) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
    exec(holder, "ROLLBACK");
  }
}

// The schema steps are skipped only on a file that this build's steps left
// as it is. Each case starts from an initialised file, drops one of the
// listing indexes behind init's back and then treats the record as one kind
// of program or tool would; init must put the index back unless the record
// still says the file is as the steps left it.
TEST(DbInit, SchemaStepsRunAgainUnlessTheRecordStillHolds) {
  // Compares the digest of the steps as they are now with the one written down, so an edited step
  // without a new record is caught before the cases run.
  ASSERT_EQ(db::init_steps_digest(), db::recorded_init_steps_digest())
      << "the schema steps changed: raise kInitRevision in db.cpp and record their new digest there";
  enum class Record { Forged, Kept, OtherRevision, Cleared };
  struct Case {
    const char* name;
    Record record;
    bool restored;
  };
  const Case cases[] = {
      // The record is made to match the file without the index: the steps
      // are skipped (the one case that shows they are skipped at all).
      {"record forged to match", Record::Forged, false},
      // The drop moved schema_version past the record.
      {"schema changed after the record", Record::Kept, true},
      // Another build of the steps (an older or newer program) recorded it.
      {"record of another revision", Record::OtherRevision, true},
      // A program that keeps no record, or a file from before records.
      {"no record", Record::Cleared, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "tolvan.sqlite3";
    ASSERT_TRUE(db::init(path).has_value()) << c.name;
    {
      auto raw = open_raw(path);
      const int64_t record = scalar(raw, "PRAGMA user_version");
      // Zero is what a file without a record holds, so a real record must differ from it for the
      // last case to mean anything.
      EXPECT_NE(record, 0) << c.name;
      exec(raw, "DROP INDEX idx_books_created_at");
      // The low 16 bits of the record hold schema_version and the bits above them the revision. If
      // the record were 0x30005, dropping the index would move the schema to 6; forging then gives
      // 0x30006, another revision 0x40006, and keeping it leaves 0x30005, which no longer matches.
      const int64_t revision = record & ~int64_t{0xFFFF};
      // Read after the drop, so it is the number of the changed schema. The mask matches the 16
      // bits the record has room for.
      const int64_t schema = scalar(raw, "PRAGMA schema_version") & 0xFFFF;
      int64_t value = record;
      if (c.record == Record::Forged) value = revision | schema;
      if (c.record == Record::OtherRevision) value = (revision + 0x10000) | schema;
      if (c.record == Record::Cleared) value = 0;
      exec(raw, "PRAGMA user_version=" + std::to_string(value));
    }
    ASSERT_TRUE(db::init(path).has_value()) << c.name;
    auto raw = open_raw(path);
    EXPECT_EQ(scalar(raw, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_books_created_at'"), c.restored ? 1 : 0)
        << c.name;
    if (c.restored) {
      // Putting the index back moves schema_version once more, so the record has to be written
      // after the last step; otherwise the next run would repeat the steps.
      EXPECT_EQ(scalar(raw, "PRAGMA user_version") & 0xFFFF, scalar(raw, "PRAGMA schema_version") & 0xFFFF);
    }
  }
}

// A file switched out of the write-ahead log by another program gets it back
// even though its schema is as the record says.
TEST(DbInit, JournalModeIsRestoredOnARecordedFile) {
  TempDir dir;
  const auto path = dir / "tolvan.sqlite3";
  ASSERT_TRUE(db::init(path).has_value());
  {
    auto raw = open_raw(path);
    EXPECT_EQ(text_scalar(raw, "PRAGMA journal_mode=DELETE"), "delete");
  }
  ASSERT_TRUE(db::init(path).has_value());
  auto raw = open_raw(path);
  // Write-ahead mode is stored in the file, so even a raw connection sees what init restored.
  EXPECT_EQ(text_scalar(raw, "PRAGMA journal_mode"), "wal");
}

// The connection init_and_open answers is the one that initialised the file,
// with every setting of a new connection.
TEST(DbInit, InitAndOpenAnswersAConfiguredConnection) {
  TempDir dir;
  for (int round = 0; round < 2; ++round) {  // the first run and a recorded file
    auto c = db::init_and_open(dir / "tolvan.sqlite3");
    ASSERT_TRUE(c.has_value()) << c.error();
    // Foreign keys, cache size and busy timeout belong to the connection and not to the file, so
    // they must be set in the second round as well, where the schema steps have nothing to do.
    EXPECT_EQ(scalar(*c, "PRAGMA foreign_keys"), 1);
    // A negative cache size counts KiB instead of pages: 32768 KiB is 32 MiB whatever the page
    // size.
    EXPECT_EQ(scalar(*c, "PRAGMA cache_size"), -32768);
    EXPECT_EQ(scalar(*c, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM highlight_palette"), 6);
    // A whole transaction must go through, which it could not if init had left one of its own
    // open. REPLACE lets the second round write the same key again.
    EXPECT_TRUE(c->exec("BEGIN; INSERT OR REPLACE INTO app_kv VALUES ('k', '1', 1); COMMIT").has_value());
  }
}

TEST(DbInit, ConnectionsEnforceForeignKeys) {
  TempDir dir;
  auto c = db::init_and_open(dir / "tolvan.sqlite3");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(scalar(*c, "PRAGMA foreign_keys"), 1);
  // The bound tells milliseconds from seconds: a count in seconds would be about a thousand times
  // smaller and fail.
  EXPECT_GT(db::now_ms(), 1'700'000'000'000);
}

}  // namespace
