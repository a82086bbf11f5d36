// Reading statistics and the front end's local usage analytics.
#include <deque>

#include "app_kv/app_kv.hpp"
#include "core/json_text.hpp"
#include "db/db.hpp"
#include "mcp/local_time.hpp"
#include "mcp/runtime.hpp"
#include "mcp/thought/server.hpp"
#include "mcp/tool_args.hpp"
#include "stats/day_range.hpp"
#include "stats/repo.hpp"

namespace mcp::thought {

namespace {

// Days before today, so the default range covers 30 days with today included.
constexpr int kSummaryDaysBack = 29;

// The value stored under `key`, nothing for no row, NULL or unreadable
// text. Only the analytics keys are ever asked for.
std::optional<Json> read_app_kv_value(core::sql::Connection& conn, const std::string& key) {
  auto text = app_kv::read_stored_text(conn, key);
  if (!text || !*text) return std::nullopt;
  auto v = core::json::parse(**text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The second key is tried not only when the first has no row, but also when its text is NULL or
// unreadable.
std::optional<Json> read_with_fallback(core::sql::Connection& conn, const char* key, const char* fallback) {
  if (auto v = read_app_kv_value(conn, key)) return v;
  return read_app_kv_value(conn, fallback);
}

// The last millisecond of a local day: one before the next day's midnight.
std::optional<int64_t> local_day_end_ms(const std::string& day) {
  auto d = local_time::parse_day_key(day);
  if (!d) return std::nullopt;
  // Starting from the next midnight gives the right end even on days that are not 24 hours long.
  if (auto next = local_time::local_midnight_ms(local_time::add_days(*d, 1))) return *next - 1;
  // 86399999 is 24 hours less one millisecond, used when the next midnight cannot be computed.
  if (auto start = local_time::local_midnight_ms(*d)) return *start + 86399999;
  return std::nullopt;
}

}  // namespace

// Works with two forms of one range: day keys select the reading totals and distinct books,
// millisecond bounds select the annotation counts. Each form is filled from the arguments first
// and derived from the other, or from today, when it was not given.
Json get_reading_range_summary(ServerState& state, const Json& a) {
  const int64_t now = db::now_ms();
  const auto start_day_arg = args::text(a, "startDay");
  const auto end_day_arg = args::text(a, "endDay");
  std::optional<int64_t> since, until;
  // Text that does not parse leaves the bound empty, just as if it had not been sent.
  if (auto s = args::text(a, "since")) since = local_time::parse_rfc3339_ms(*s);
  if (auto u = args::text(a, "until")) until = local_time::parse_rfc3339_ms(*u);

  const local_time::Date today = local_time::date_of(now);
  std::string start_day, end_day;
  // For the day keys an explicit day wins over a timestamp. The millisecond bounds below prefer
  // the timestamp, so a call giving both startDay and since uses each for its own half of the
  // summary.
  if (start_day_arg) start_day = *start_day_arg;
  else if (since) start_day = local_time::to_local_day_key(*since);
  else start_day = local_time::day_key(local_time::add_days(today, -kSummaryDaysBack));
  if (end_day_arg) end_day = *end_day_arg;
  else if (until) end_day = local_time::to_local_day_key(*until);
  else end_day = local_time::day_key(today);

  int64_t start_ms = 0, end_ms = 0;
  // A start day that cannot be turned into a time falls back to 2505600000 ms before now, which is
  // 29 days of 86400000 ms and so matches the default day range.
  if (since) start_ms = *since;
  else if (auto s = local_time::local_day_start_ms(start_day)) start_ms = *s;
  else start_ms = now - int64_t{2505600000};
  // Without a timestamp the range runs to the last millisecond of the end day, so annotations made
  // late that day are counted.
  if (until) end_ms = *until;
  else if (auto e = local_day_end_ms(end_day)) end_ms = *e;
  else end_ms = now;

  auto conn = db::init_and_open(state.db_path);
  if (!conn) return tool_error(conn.error());
  auto totals = stats::repo::totals_between(*conn, start_day, end_day);
  if (!totals) return tool_error(totals.error());
  auto books = stats::repo::distinct_books_between(*conn, start_day, end_day);
  if (!books) return tool_error(books.error());
  auto counts = stats::repo::annotation_counts(*conn, start_ms, end_ms);
  if (!counts) return tool_error(counts.error());
  // Reports the range that was actually used, so the caller can see which defaults were applied.
  return Json{{"_range", {{"endAtMs", end_ms}, {"endDay", end_day}, {"startAtMs", start_ms}, {"startDay", start_day}}},
              {"_units", {{"activeMs", "ms"}, {"endAtMs", "ms_since_unix_epoch"}, {"startAtMs", "ms_since_unix_epoch"}}},
              {"activeDays", totals->active_days},
              {"activeMs", totals->active_ms},
              {"distinctBooks", *books},
              {"highlightCount", counts->highlight_count},
              {"noteChars", counts->note_chars},
              {"noteCount", counts->note_count},
              {"sessions", totals->sessions}};
}

Json list_reading_year_daily(ServerState& state, const Json& a) {
  const auto year = args::integer(a, "year");
  // The bounds are tested before the cast to 32 bits, so a huge number is refused rather than
  // wrapped.
  if (!year || *year < 1970 || *year > 3000) return tool_error("year_out_of_range");
  const stats::DayRange range = stats::year_day_range(static_cast<int32_t>(*year));
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return tool_error(conn.error());
  auto rows = stats::repo::list_daily_between(*conn, range.first, range.last);
  if (!rows) return tool_error(rows.error());
  Json daily = Json::array();
  // One entry for each row returned; no entries are added for days without one.
  for (const auto& r : *rows) daily.push_back(Json{{"activeMs", r.active_ms}, {"day", r.day}, {"sessions", r.sessions}});
  return Json{{"_units", {{"activeMs", "ms"}}}, {"daily", std::move(daily)}, {"year", *year}};
}

// Returns the stored value unchanged, whatever its shape. With nothing readable under either key
// it gives an empty starting state instead of an error.
Json get_analytics_state(ServerState& state) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return tool_error(conn.error());
  if (auto v = read_with_fallback(*conn, "tolvan.analytics.state", "analytics.state")) return *v;
  return Json{{"firstOpenDay", nullptr}, {"openDays", Json::array()}, {"retention7Tracked", false}};
}

// Filters the stored event array in one pass, with both time bounds inclusive. A stored value that
// is not an array is treated like no events.
Json list_analytics_events(ServerState& state, const Json& a) {
  const auto name = args::text(a, "name");
  const auto since = args::integer(a, "sinceAt");
  const auto until = args::integer(a, "untilAt");
  const int64_t limit = args::integer_or(a, "limit", 200, 1, 500);
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return tool_error(conn.error());
  // Must stay alive until the reply is built, because kept holds pointers into it.
  const auto value = read_with_fallback(*conn, "tolvan.analytics.events", "analytics.events");
  // A sliding window over the matches: once it exceeds the limit the front one is dropped, so the
  // last ones in stored order remain. With a limit of 2, matches A, B, C leave B and C.
  std::deque<const Json*> kept;
  if (value && value->is_array()) {
    for (const auto& e : *value) {
      if (name) {
        // An event without a string name is compared as if its name were empty.
        std::string n;
        if (e.is_object())
          if (auto it = e.find("name"); it != e.end() && it->is_string()) n = it->get<std::string>();
        if (n != *name) continue;
      }
      // A missing or non-integer time counts as 0, so any positive sinceAt drops the event.
      const int64_t at = args::integer(e, "at").value_or(0);
      if (since && at < *since) continue;
      if (until && at > *until) continue;
      kept.push_back(&e);
      if (static_cast<int64_t>(kept.size()) > limit) kept.pop_front();
    }
  }
  Json out{{"_units", {{"at", "ms_since_unix_epoch"}}}, {"events", Json::array()}};
  // Copies the events, since the source value is const and ends with this call.
  for (const Json* e : kept) out["events"].push_back(*e);
  // Set whenever the list is empty, also when events exist but the filters dropped them all.
  if (kept.empty()) out["hint"] = "analytics_not_available";
  return out;
}

}  // namespace mcp::thought
