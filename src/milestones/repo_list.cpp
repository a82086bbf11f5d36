/*
 * Reads stored milestone events back as rows, either by a range of days or by kind. Both queries
 * select the same columns and share one row reader.
 */
#include "milestones/repo_list.hpp"

#include "core/sql_column.hpp"

namespace milestones::repo {

namespace {

// Columns are read by position, so this order has to match the select list of both queries below;
// a column added or moved must change in all three places.
core::Result<MilestoneRow> read_event(const core::sql::Statement& st) {
  namespace col = core::sql_column;
  auto id = col::text(st, 0);
  if (!id) return core::fail(id.error());
  auto kind = col::text(st, 1);
  if (!kind) return core::fail(kind.error());
  auto at = col::i64(st, 2);
  if (!at) return core::fail(at.error());
  auto day = col::text(st, 3);
  if (!day) return core::fail(day.error());
  auto key = col::text(st, 4);
  if (!key) return core::fail(key.error());
  auto meta = col::text(st, 5);
  if (!meta) return core::fail(meta.error());
  return MilestoneRow{std::move(*id), std::move(*kind), *at, std::move(*day), std::move(*key), std::move(*meta)};
}

}  // namespace

core::Result<std::vector<MilestoneRow>> list_events_between_days(core::sql::Connection& conn,
                                                                 const std::string& first_day,
                                                                 const std::string& last_day) {
  // Days are compared as text, which follows the calendar for the year-month-day form that
  // SQLite's date() produces. Events of the same day are ordered by their timestamp, latest first.
  auto st = conn.prepare(
      "SELECT id, kind, occurred_at, day, dedupe_key, meta_json FROM milestone_events "
      "WHERE day >= ?1 AND day <= ?2 ORDER BY day DESC, occurred_at DESC");
  if (!st) return core::fail(st.error());
  st->bind(1, first_day).bind(2, last_day);
  return core::sql::collect<MilestoneRow>(*st, read_event);
}

core::Result<std::vector<MilestoneRow>> list_events_of_kind(core::sql::Connection& conn, const std::string& kind) {
  // The ascending order matters to the caller that numbers repeated finishes: reversing it would
  // give the newest finish number 1.
  auto st = conn.prepare(
      "SELECT id, kind, occurred_at, day, dedupe_key, meta_json FROM milestone_events "
      "WHERE kind = ?1 ORDER BY occurred_at ASC");
  if (!st) return core::fail(st.error());
  st->bind(1, kind);
  return core::sql::collect<MilestoneRow>(*st, read_event);
}

}  // namespace milestones::repo
