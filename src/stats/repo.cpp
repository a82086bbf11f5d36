/*
 * Stores daily reading figures and sums them up again. Writing goes through one transaction that
 * adds each delta to its day's row and records the books read that day. Reading selects by
 * inclusive day keys or, for annotations, by a half-open time range, and passes each row through
 * typed column reads that refuse unexpected types. Callers supply an open connection, and the
 * first failing step returns its error.
 */
#include "stats/repo.hpp"

#include <array>

#include "core/sql_column.hpp"

namespace stats::repo {

namespace col = core::sql_column;
using core::sql::Statement;

namespace {

// The day's sums saturate at the largest 64-bit integer: SQLite would turn
// an overflowing `+` into a REAL, which no reader of the table accepts.
constexpr const char* kUpsertDay =
    "INSERT INTO reading_daily (day, active_ms, sessions, updated_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(day) DO UPDATE SET "
    "active_ms = CASE WHEN reading_daily.active_ms > 0 "
    "AND excluded.active_ms > 9223372036854775807 - reading_daily.active_ms "
    "THEN 9223372036854775807 ELSE reading_daily.active_ms + excluded.active_ms END, "
    "sessions = CASE WHEN reading_daily.sessions > 0 "
    "AND excluded.sessions > 9223372036854775807 - reading_daily.sessions "
    "THEN 9223372036854775807 ELSE reading_daily.sessions + excluded.sessions END, "
    "updated_at = excluded.updated_at";

// A row that would break a uniqueness constraint is skipped without an error, so sending a pair
// again does not fail the batch where the table keeps pairs unique.
constexpr const char* kInsertDayBook = "INSERT OR IGNORE INTO reading_daily_books (day, book_id) VALUES (?1, ?2)";

// Reads by position, so the column order must match the SELECT in `list_daily_between`.
core::Result<DailyStatDto> read_daily(const Statement& st) {
  auto day = col::text(st, 0);
  if (!day) return core::fail(day.error());
  auto active = col::i64(st, 1);
  if (!active) return core::fail(active.error());
  auto sessions = col::i64(st, 2);
  if (!sessions) return core::fail(sessions.error());
  return DailyStatDto{std::move(*day), *active, *sessions};
}

// The three sums of an aggregate row.
core::Result<std::array<int64_t, 3>> read_sums(const Statement& st) {
  // Each sum must arrive as an INTEGER. The queries wrap SUM in COALESCE because SUM over no rows
  // is NULL, which `col::i64` would refuse.
  std::array<int64_t, 3> sums{};
  for (int i = 0; i < 3; ++i) {
    auto v = col::i64(st, i);
    if (!v) return core::fail(v.error());
    sums[i] = *v;
  }
  return sums;
}

}  // namespace

core::Status apply_daily_deltas(core::sql::Connection& conn, const std::vector<PreparedDelta>& deltas) {
  // Deferred mode takes no lock yet; the first upsert acquires the write lock. Each early return
  // below leaves the transaction uncommitted.
  auto tx = core::sql::Transaction::begin(conn, core::sql::Transaction::Mode::Deferred);
  if (!tx) return core::fail(tx.error());
  {
    // Both statements are prepared once and run again for each delta or book.
    auto day_st = conn.prepare(kUpsertDay);
    if (!day_st) return core::fail(day_st.error());
    auto book_st = conn.prepare(kInsertDayBook);
    if (!book_st) return core::fail(book_st.error());
    for (const auto& d : deltas) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      day_st->reset();
      // A stored 1000 ms and a delta of 500 give 1500. With 9223372036854775800 stored, 7 are
      // left, so a delta of 100 stores the maximum. The check for a stored value above 0 keeps the
      // subtraction itself from overflowing. A day that occurs twice in the batch is added twice.
      day_st->bind(1, *d.day).bind(2, d.active_ms).bind(3, d.sessions).bind(4, d.updated_at);
      if (auto r = day_st->run(); !r) return core::fail(r.error());
      // A delta without books still updates its day's row.
      for (const auto& book_id : *d.book_ids) {
        book_st->reset();
        book_st->bind(1, *d.day).bind(2, book_id);
        if (auto r = book_st->run(); !r) return core::fail(r.error());
      }
    }
  }  // statements are finalised before the commit
  return tx->commit();
}

core::Result<std::vector<DailyStatDto>> list_daily_between(core::sql::Connection& conn, const std::string& first_day,
                                                           const std::string& last_day) {
  // The bounds compare as text: "2024-01-31" lies before "2024-02-01" because month and day are
  // zero-padded.
  auto st = conn.prepare(
      "SELECT day, active_ms, sessions FROM reading_daily WHERE day >= ?1 AND day <= ?2 ORDER BY day ASC");
  if (!st) return core::fail(st.error());
  st->bind(1, first_day).bind(2, last_day);
  return core::sql::collect<DailyStatDto>(*st, read_daily);
}

core::Result<Totals> totals_between(core::sql::Connection& conn, const std::string& first_day,
                                    const std::string& last_day) {
  // Days with (600000 ms, 2 sessions) and (0 ms, 1 session) give 600000, 3 and 1 active day.
  auto st = conn.prepare(
      "SELECT COALESCE(SUM(active_ms), 0) AS active_ms, COALESCE(SUM(sessions), 0) AS sessions, "
      "COALESCE(SUM(CASE WHEN active_ms > 0 THEN 1 ELSE 0 END), 0) AS active_days "
      "FROM reading_daily WHERE day >= ?1 AND day <= ?2");
  if (!st) return core::fail(st.error());
  st->bind(1, first_day).bind(2, last_day);
  auto sums = core::sql::query_one<std::array<int64_t, 3>>(*st, read_sums);
  if (!sums) return core::fail(sums.error());
  // The outer result reports a failed query, the inner optional a missing row. An aggregate
  // without GROUP BY yields one row even for an empty range, so this branch is a guard.
  if (!*sums) return core::fail(col::kNoRows);
  const auto& [active_ms, sessions, active_days] = **sums;
  return Totals{active_ms, sessions, active_days};
}

core::Result<int64_t> distinct_books_between(core::sql::Connection& conn, const std::string& first_day,
                                             const std::string& last_day) {
  // DISTINCT spans the whole range: a book read on three days counts once.
  auto st = conn.prepare(
      "SELECT COALESCE(COUNT(DISTINCT book_id), 0) FROM reading_daily_books WHERE day >= ?1 AND day <= ?2");
  if (!st) return core::fail(st.error());
  st->bind(1, first_day).bind(2, last_day);
  auto books = core::sql::query_one<int64_t>(*st, [](const Statement& s) { return col::i64(s, 0); });
  if (!books) return core::fail(books.error());
  if (!*books) return core::fail(col::kNoRows);
  return **books;
}

core::Result<AnnotationCounts> annotation_counts(core::sql::Connection& conn, int64_t start_ms, int64_t end_ms) {
  // The end is exclusive, so an annotation created exactly on the border of two adjoining ranges
  // counts in the later one alone. Deleted rows are left out. Text length is summed for notes
  // only, with a NULL text counting 0; "né" counts 2 although it takes 3 bytes in UTF-8.
  auto st = conn.prepare(
      "SELECT COALESCE(SUM(CASE WHEN type = 'highlight' THEN 1 ELSE 0 END), 0) AS highlight_count, "
      "COALESCE(SUM(CASE WHEN type = 'note' THEN 1 ELSE 0 END), 0) AS note_count, "
      "COALESCE(SUM(CASE WHEN type = 'note' THEN LENGTH(COALESCE(note_text, '')) ELSE 0 END), 0) AS note_chars "
      "FROM annotations WHERE deleted_at IS NULL AND created_at >= ?1 AND created_at < ?2");
  if (!st) return core::fail(st.error());
  st->bind(1, start_ms).bind(2, end_ms);
  auto sums = core::sql::query_one<std::array<int64_t, 3>>(*st, read_sums);
  if (!sums) return core::fail(sums.error());
  if (!*sums) return core::fail(col::kNoRows);
  const auto& [highlights, notes, note_chars] = **sums;
  return AnnotationCounts{highlights, notes, note_chars};
}

}  // namespace stats::repo
