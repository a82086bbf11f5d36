/*
 * Holds the SQL of the review: cards are rows of annotations, their schedule is in
 * roam_review_state and answers are logged in roam_review_logs. A function prepares its statement,
 * binds the values and runs it or reads rows through the helpers at the top, passing on the first
 * error. None of them opens a transaction, so a caller that needs several steps to act as one must
 * do so. Days are local dates as YYYY-MM-DD text, so comparing the text compares the dates.
 */
#include "roam/repo.hpp"

#include "core/sql_column.hpp"

namespace roam::repo {

namespace col = core::sql_column;
using core::sql::Statement;

namespace {

core::Result<std::string> read_day(const Statement& st) { return col::text(st, 0); }

// The column numbers follow the SELECT list of list_due_queue, so a change of order there must be
// made here too.
core::Result<RoamQueueItemDto> read_queue_item(const Statement& st) {
  const col::Reader c(st);
  RoamQueueItemDto item;
  if (auto r = c.text(0, item.annotation_id); !r) return core::fail(r.error());
  if (auto r = c.text(1, item.book_id); !r) return core::fail(r.error());
  if (auto r = c.text(2, item.book_title); !r) return core::fail(r.error());
  if (auto r = c.opt_text(3, item.chapter_key); !r) return core::fail(r.error());
  if (auto r = c.text(4, item.excerpt); !r) return core::fail(r.error());
  if (auto r = c.text(5, item.note_text); !r) return core::fail(r.error());
  if (auto r = c.text(6, item.due_day); !r) return core::fail(r.error());
  if (auto r = c.i64(7, item.repetitions); !r) return core::fail(r.error());
  return item;
}

// Columns 0 to 4 follow the SELECT list of get_review_state. The last line fills the record by
// member order; three of the members are plain integers, so reordering them in the struct would
// swap values without a compile error.
core::Result<RoamReviewStateRow> read_review_state(const Statement& st) {
  auto ease = col::f64(st, 0);
  if (!ease) return core::fail(ease.error());
  auto reps = col::i64(st, 1);
  if (!reps) return core::fail(reps.error());
  auto interval = col::i64(st, 2);
  if (!interval) return core::fail(interval.error());
  auto lapses = col::i64(st, 3);
  if (!lapses) return core::fail(lapses.error());
  auto due = col::text(st, 4);
  if (!due) return core::fail(due.error());
  return RoamReviewStateRow{*ease, *reps, *interval, *lapses, std::move(*due)};
}

}  // namespace

// The four conditions on the annotation define a card and are repeated in count_due,
// list_due_queue and the card scan; they must stay alike, or cards would be counted but not
// listed. TRIM removes spaces only, so a note holding just a line break is still a card. States
// that exist are left untouched, which makes repeated calls harmless to them.
core::Status seed_review_state(core::sql::Connection& conn, int64_t now_ms) {
  // Runs before every review call over every note; the NOT EXISTS test
  // passes over the cards that have their state already more cheaply than
  // the ignored insert would (the outcome is the same).
  auto st = conn.prepare(
      "INSERT OR IGNORE INTO roam_review_state (annotation_id, due_day, created_at, updated_at) "
      "SELECT a.id, date('now', 'localtime'), ?1, ?1 "
      "FROM annotations a "
      "WHERE a.deleted_at IS NULL "
      "AND a.type = 'note' "
      "AND a.note_text IS NOT NULL "
      "AND TRIM(a.note_text) <> '' "
      "AND NOT EXISTS (SELECT 1 FROM roam_review_state s WHERE s.annotation_id = a.id)");
  if (!st) return core::fail(st.error());
  st->bind(1, now_ms);
  return st->run();
}

// Takes the day from SQLite with the same expression the seeding uses, so both follow the same
// clock and time zone rules.
core::Result<std::string> local_today(core::sql::Connection& conn) {
  auto st = conn.prepare("SELECT date('now', 'localtime')");
  if (!st) return core::fail(st.error());
  auto day = core::sql::query_one<std::string>(*st, read_day);
  if (!day) return core::fail(day.error());
  // The result holds an optional, empty when the statement gave no row; it must be checked before
  // the double dereference below.
  if (!*day) return core::fail(col::kNoRows);
  return std::move(**day);
}

// States of notes that were deleted or blanked later can remain in the table; the join with the
// card conditions leaves them out. Overdue cards count too: one due yesterday or today is
// included, one due tomorrow is not.
core::Result<int64_t> count_due(core::sql::Connection& conn, const std::string& today) {
  auto st = conn.prepare(
      "SELECT COUNT(1) "
      "FROM roam_review_state s "
      "JOIN annotations a ON a.id = s.annotation_id "
      "WHERE a.deleted_at IS NULL "
      "AND a.type = 'note' "
      "AND a.note_text IS NOT NULL "
      "AND TRIM(a.note_text) <> '' "
      "AND s.suspended = 0 "
      "AND s.due_day <= ?1");
  if (!st) return core::fail(st.error());
  st->bind(1, today);
  auto due = core::sql::query_one<int64_t>(*st, [](const Statement& s) { return col::i64(s, 0); });
  if (!due) return core::fail(due.error());
  if (!*due) return core::fail(col::kNoRows);
  return **due;
}

// The longest overdue cards come first, and within one due day the most recently changed note. The
// LEFT JOIN keeps a card whose book row is missing and gives it an empty title. The limit is bound
// as given, so keeping it in range is up to the caller.
core::Result<std::vector<RoamQueueItemDto>> list_due_queue(core::sql::Connection& conn, const std::string& today,
                                                           int64_t limit) {
  auto st = conn.prepare(
      "SELECT "
      "a.id AS annotation_id, "
      "a.book_id AS book_id, "
      "COALESCE(b.title, '') AS book_title, "
      "a.chapter_key AS chapter_key, "
      "COALESCE(a.excerpt, '') AS excerpt, "
      "COALESCE(a.note_text, '') AS note_text, "
      "s.due_day AS due_day, "
      "s.repetitions AS repetitions "
      "FROM roam_review_state s "
      "JOIN annotations a ON a.id = s.annotation_id "
      "LEFT JOIN books b ON b.id = a.book_id "
      "WHERE a.deleted_at IS NULL "
      "AND a.type = 'note' "
      "AND a.note_text IS NOT NULL "
      "AND TRIM(a.note_text) <> '' "
      "AND s.suspended = 0 "
      "AND s.due_day <= ?1 "
      "ORDER BY s.due_day ASC, a.updated_at DESC "
      "LIMIT ?2");
  if (!st) return core::fail(st.error());
  st->bind(1, today).bind(2, limit);
  return core::sql::collect<RoamQueueItemDto>(*st, read_queue_item);
}

// An unknown id gives an empty optional and not an error, which is how answer tells that there is
// nothing to grade.
core::Result<std::optional<RoamReviewStateRow>> get_review_state(core::sql::Connection& conn,
                                                                 const std::string& annotation_id) {
  auto st = conn.prepare(
      "SELECT ease_factor, repetitions, interval_days, lapses, due_day "
      "FROM roam_review_state "
      "WHERE annotation_id = ?1 "
      "LIMIT 1");
  if (!st) return core::fail(st.error());
  st->bind(1, annotation_id);
  return core::sql::query_one<RoamReviewStateRow>(*st, read_review_state);
}

// SQLite applies the modifiers from left to right: the milliseconds are cut to whole seconds, read
// as Unix time, shifted to local time, and only then are the days added. That order counts
// calendar days of the local zone, also across a clock change. With 5 days the last modifier is
// '+5 day'.
core::Result<std::string> day_after(core::sql::Connection& conn, int64_t at_ms, int64_t days) {
  auto st = conn.prepare("SELECT date(?1 / 1000, 'unixepoch', 'localtime', printf('+%d day', ?2))");
  if (!st) return core::fail(st.error());
  st->bind(1, at_ms).bind(2, days);
  auto day = core::sql::query_one<std::string>(*st, read_day);
  if (!day) return core::fail(day.error());
  if (!*day) return core::fail(col::kNoRows);
  return std::move(**day);
}

// The new day counts from `at_ms` and not from the old due day, so a card overdue by a week moves
// to tomorrow. Interval, ease factor and counters stay as they are.
core::Result<std::string> postpone_one_day(core::sql::Connection& conn, const std::string& annotation_id,
                                           int64_t at_ms, int64_t updated_at) {
  auto up = conn.prepare(
      "UPDATE roam_review_state "
      "SET due_day = date(?2 / 1000, 'unixepoch', 'localtime', '+1 day'), "
      "updated_at = ?3 "
      "WHERE annotation_id = ?1");
  if (!up) return core::fail(up.error());
  up->bind(1, annotation_id).bind(2, at_ms).bind(3, updated_at);
  if (auto r = up->run(); !r) return core::fail(r.error());
  // An UPDATE that matches no row still succeeds, so this read is what reports an unknown id. It
  // also returns the day exactly as stored, for the log.
  auto st = conn.prepare("SELECT due_day FROM roam_review_state WHERE annotation_id = ?1 LIMIT 1");
  if (!st) return core::fail(st.error());
  st->bind(1, annotation_id);
  auto day = core::sql::query_one<std::string>(*st, read_day);
  if (!day) return core::fail(day.error());
  if (!*day) return core::fail(col::kNoRows);
  return std::move(**day);
}

// Overwrites the whole schedule of the card but leaves created_at and the suspended flag alone. An
// unknown id changes nothing and is no error; answer has read the state before, in the same
// transaction.
core::Status update_review_state(core::sql::Connection& conn, const std::string& annotation_id, double ease_factor,
                                 int64_t repetitions, int64_t interval_days, int64_t lapses,
                                 const std::string& due_day, int64_t last_reviewed_at, int64_t updated_at) {
  auto st = conn.prepare(
      "UPDATE roam_review_state "
      "SET ease_factor = ?2, "
      "repetitions = ?3, "
      "interval_days = ?4, "
      "lapses = ?5, "
      "due_day = ?6, "
      "last_reviewed_at = ?7, "
      "updated_at = ?8 "
      "WHERE annotation_id = ?1");
  if (!st) return core::fail(st.error());
  st->bind(1, annotation_id)
      .bind(2, ease_factor)
      .bind(3, repetitions)
      .bind(4, interval_days)
      .bind(5, lapses)
      .bind(6, due_day)
      .bind(7, last_reviewed_at)
      .bind(8, updated_at);
  return st->run();
}

// Adds a row per answer and never changes earlier ones. The bind numbers follow the column list,
// so a new column needs its place in the list, the values and the binds.
core::Status insert_review_log(core::sql::Connection& conn, const ReviewLogRow& row) {
  auto st = conn.prepare(
      "INSERT INTO roam_review_logs ("
      "id, annotation_id, reviewed_at, action, grade, "
      "ease_factor_after, interval_days_after, due_day_after, session_id, created_at"
      ") VALUES ("
      "?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10"
      ")");
  if (!st) return core::fail(st.error());
  st->bind(1, row.id)
      .bind(2, row.annotation_id)
      .bind(3, row.reviewed_at)
      .bind(4, row.action)
      .bind(5, row.grade)
      .bind(6, row.ease_factor_after)
      .bind(7, row.interval_days_after)
      .bind(8, row.due_day_after)
      .bind(9, row.session_id)
      .bind(10, row.created_at);
  return st->run();
}

}  // namespace roam::repo
