/*
 * Turns a year's stored reading data into milestone rows, in two passes that do not depend on each
 * other. One selects books by their completion day; the other walks the year day by day, carrying
 * a running total and a streak, and writes an event when either reaches a threshold. Both build
 * keys that come out the same on a later run over the same data, which is what makes repeating
 * them harmless. The first error ends a pass, and no transaction is opened here, so undoing
 * earlier inserts is up to the caller.
 */
#include "milestones/backfill.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ids.hpp"
#include "core/json_text.hpp"
#include "core/sql_column.hpp"
#include "db/db.hpp"
#include "milestones/repo.hpp"
#include "stats/day_range.hpp"

namespace milestones::commands {

namespace col = core::sql_column;
using core::json::Json;

namespace {

// A book finished within the year.
struct FinishedBook {
  std::string id;
  std::string title;
  std::optional<std::string> author;
  int64_t completed_at = 0;
};

core::Result<FinishedBook> read_finished(const core::sql::Statement& st) {
  auto id = col::text(st, 0);
  if (!id) return core::fail(id.error());
  auto title = col::text(st, 1);
  if (!title) return core::fail(title.error());
  auto author = col::opt_text(st, 2);
  if (!author) return core::fail(author.error());
  auto completed_at = col::i64(st, 3);
  if (!completed_at) return core::fail(completed_at.error());
  return FinishedBook{std::move(*id), std::move(*title), std::move(*author), *completed_at};
}

}  // namespace

core::Status backfill_finish_events(core::sql::Connection& conn, int32_t year) {
  const stats::DayRange range = stats::year_day_range(year);
  // `completed_at` is in milliseconds and 'unixepoch' takes seconds, hence the division by 1000.
  // 'localtime' puts a finish close to midnight on New Year's Eve in the year the local calendar
  // shows. Both ends of the range are included.
  auto st = conn.prepare(
      "SELECT id, title, author, completed_at FROM books WHERE completed_at IS NOT NULL "
      "AND date(completed_at / 1000, 'unixepoch', 'localtime') >= ?1 "
      "AND date(completed_at / 1000, 'unixepoch', 'localtime') <= ?2");
  if (!st) return core::fail(st.error());
  st->bind(1, range.first).bind(2, range.last);
  // The rows are collected in full first, so the loop below does not insert while still stepping
  // through the select.
  auto books = core::sql::collect<FinishedBook>(*st, read_finished);
  if (!books) return core::fail(books.error());
  for (const auto& book : *books) {
    Json meta = Json::object();
    meta["author"] = book.author ? Json(*book.author) : Json(nullptr);
    meta["bookId"] = book.id;
    meta["title"] = book.title;
    // The completion time is part of the key. Book b1 finished at 1700000000000 gives
    // "finish_book:b1:1700000000000": the same finish is ignored next time despite its new UUID,
    // while a later finish of the same book makes a second event.
    const std::string key = "finish_book:" + book.id + ":" + std::to_string(book.completed_at);
    if (auto r = repo::insert_event(conn, core::new_uuid_v4(), "finish_book", book.completed_at, key,
                                    core::json::compact(meta)); !r)
      return core::fail(r.error());
  }
  return {};
}

namespace {

struct WalkedDay {
  std::string day;
  int64_t active_ms = 0;
};

core::Result<WalkedDay> read_day(const core::sql::Statement& st) {
  auto day = col::text(st, 0);
  if (!day) return core::fail(day.error());
  auto ms = col::i64(st, 1);
  if (!ms) return core::fail(ms.error());
  return WalkedDay{std::move(*day), *ms};
}

core::Result<std::vector<WalkedDay>> read_year_days(core::sql::Connection& conn, const stats::DayRange& range) {
  // The recursion yields every calendar day from ?1 up to ?2, and the left join gives days without
  // a statistics row 0 ms. Those empty days must appear, or two reading days with a gap between
  // them would look consecutive and the streak would not break.
  auto st = conn.prepare(
      "WITH RECURSIVE dates(day) AS (SELECT ?1 UNION ALL SELECT date(day, '+1 day') FROM dates WHERE day < ?2) "
      "SELECT dates.day, COALESCE(reading_daily.active_ms, 0) AS active_ms "
      "FROM dates LEFT JOIN reading_daily ON reading_daily.day = dates.day ORDER BY dates.day ASC");
  if (!st) return core::fail(st.error());
  st->bind(1, range.first).bind(2, range.last);
  return core::sql::collect<WalkedDay>(*st, read_day);
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  // Addition overflows only when both operands have the same sign, so the sign of `b` alone tells
  // which limit to return.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max()
                                                     : std::numeric_limits<int64_t>::min();
  return r;
}

}  // namespace

core::Status backfill_year_events(core::sql::Connection& conn, int32_t year) {
  const stats::DayRange range = stats::year_day_range(year);
  auto days = read_year_days(conn, range);
  if (!days) return core::fail(days.error());

  auto insert = conn.prepare(
      "INSERT OR IGNORE INTO milestone_events (id, kind, occurred_at, day, dedupe_key, meta_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!insert) return core::fail(insert.error());
  // `day` is the day the threshold was reached, but `occurred_at` is the time of this run, so the
  // two can differ. The key leaves the day out, as in "read_hours:2024:50"; once stored, the event
  // keeps its first day even if the statistics change later.
  auto write_event = [&](const char* kind, const std::string& day, int64_t threshold,
                         const char* meta_key) -> core::Status {
    Json meta = Json::object();
    meta[meta_key] = threshold;
    const std::string key = std::string(kind) + ":" + std::to_string(year) + ":" + std::to_string(threshold);
    // One prepared statement serves every call, and SQLite rejects new bindings on a statement
    // that has been stepped but not reset.
    insert->reset();
    insert->bind(1, core::new_uuid_v4())
        .bind(2, kind)
        .bind(3, db::now_ms())
        .bind(4, day)
        .bind(5, key)
        .bind(6, core::json::compact(meta));
    return insert->run();
  };

  // Both counters start from zero on the first day of the range, so a streak running over from
  // December counts only its days in this year.
  int64_t cumulative = 0;
  int64_t streak = 0;
  // A total that has passed a threshold stays above it, so without these flags each later day
  // would attempt the same insert again.
  bool hours_fired[std::size(kHoursThresholds)] = {};
  bool streak_fired[std::size(kStreakThresholds)] = {};
  for (const auto& d : *days) {
    if (d.active_ms > 0) cumulative = saturating_add(cumulative, d.active_ms);
    for (size_t i = 0; i < std::size(kHoursThresholds); ++i) {
      // Hours are compared in milliseconds: the 10 hour threshold is 36,000,000. With 35,000,000
      // so far, a day of 2,000,000 brings 37,000,000 and the event falls on that day.
      if (hours_fired[i] || cumulative < kHoursThresholds[i] * 3'600'000) continue;
      hours_fired[i] = true;
      if (auto r = write_event("read_hours", d.day, kHoursThresholds[i], "hours"); !r) return core::fail(r.error());
    }
    // This comes after the hours check, which an idle day cannot affect because the total has not
    // moved.
    if (d.active_ms <= 0) {
      streak = 0;
      continue;
    }
    ++streak;
    for (size_t i = 0; i < std::size(kStreakThresholds); ++i) {
      // A broken streak resets the count but not the flags, so a second run of 7 days in the same
      // year writes nothing new.
      if (streak_fired[i] || streak < kStreakThresholds[i]) continue;
      streak_fired[i] = true;
      if (auto r = write_event("streak_days", d.day, kStreakThresholds[i], "days"); !r) return core::fail(r.error());
    }
  }
  return {};
}

}  // namespace milestones::commands
