/*
 * Runs the reading-statistics commands on decoded arguments. Each call opens its own connection
 * from the state's database path, prepares the arguments and leaves the SQL to `repo`. The first
 * failure ends the call and is returned to the caller.
 */
#include "stats/commands.hpp"

#include <algorithm>

#include "db/db.hpp"
#include "stats/day_range.hpp"
#include "stats/repo.hpp"

namespace stats::commands {

core::Status stats_apply_daily_deltas(const core::AppState& state, const ApplyDailyDeltasArgs& args) {
  // An empty batch succeeds without opening the database.
  if (args.deltas.empty()) return {};
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  // One timestamp is taken for the whole batch, so its rows share the same `updated_at`.
  const int64_t now = db::now_ms();
  std::vector<repo::PreparedDelta> prepared;
  prepared.reserve(args.deltas.size());
  for (const auto& d : args.deltas) {
    // The day and book ids are passed as pointers into `args`, which outlives the call below.
    // Negative counts become 0: -500 ms adds nothing.
    prepared.push_back(repo::PreparedDelta{&d.day, &d.book_ids, std::max<int64_t>(d.add_active_ms, 0),
                                           std::max<int64_t>(d.add_sessions, 0), now});
  }
  return repo::apply_daily_deltas(*conn, prepared);
}

core::Result<std::vector<DailyStatDto>> stats_list_year_daily(const core::AppState& state,
                                                              const ListYearDailyArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  const DayRange range = year_day_range(args.year);
  return repo::list_daily_between(*conn, range.first, range.last);
}

core::Result<RangeSummaryDto> stats_get_range_summary(const core::AppState& state, const GetRangeSummaryArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  auto totals = repo::totals_between(*conn, args.start_day, args.end_day);
  if (!totals) return core::fail(totals.error());
  auto books = repo::distinct_books_between(*conn, args.start_day, args.end_day);
  if (!books) return core::fail(books.error());
  auto counts = repo::annotation_counts(*conn, args.start_at_ms, args.end_at_ms);
  if (!counts) return core::fail(counts.error());
  // Filled by position, and all seven members are `int64_t`, so a swapped pair would still
  // compile.
  return RangeSummaryDto{totals->active_ms,       totals->sessions,   totals->active_days, *books,
                         counts->highlight_count, counts->note_count, counts->note_chars};
}

}  // namespace stats::commands
