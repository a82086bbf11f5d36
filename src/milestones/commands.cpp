/*
 * Answers the milestone listing of one year: it derives missing events, reads the year's rows back
 * and turns them into reply records with parsed metadata. Finished books also get an ordinal,
 * which needs a second query because earlier finishes of a title may lie in other years. The
 * command entry only opens the database and hands over to the version that works on an open
 * connection.
 */
#include "milestones/commands.hpp"

#include <string>
#include <unordered_map>

#include "db/db.hpp"
#include "milestones/backfill.hpp"
#include "milestones/repo_list.hpp"
#include "stats/day_range.hpp"

namespace milestones::commands {

namespace {

constexpr const char* kFinishBook = "finish_book";

// Stored meta text as a value; text that does not parse is an empty object.
Json parse_meta(const std::string& text) {
  auto v = core::json::parse(text);
  if (!v) return Json::object();
  return std::move(*v);
}

// Ordinal of every finished-book event among the finishes of its title,
// counted over all years in the given (oldest first) order.
std::unordered_map<std::string, int64_t> finish_ordinals(const std::vector<MilestoneRow>& finishes) {
  std::unordered_map<std::string, int64_t> per_title;
  std::unordered_map<std::string, int64_t> by_id;
  for (const auto& row : finishes) {
    const Json meta = parse_meta(row.meta_json);
    // Events whose metadata has no string title keep the empty string and are counted together as
    // one title.
    std::string title;
    if (meta.is_object()) {
      auto it = meta.find("title");
      if (it != meta.end() && it->is_string()) title = it->get<std::string>();
    }
    // Finishes titled A, B, A in that order get 1, 1 and 2. The numbers are right only while the
    // input is sorted oldest first.
    by_id[row.id] = ++per_title[title];
  }
  return by_id;
}

}  // namespace

core::Result<std::vector<MilestoneEventDto>> list_year_events(core::sql::Connection& conn, int32_t year) {
  // Both back-fills must run before the queries below, or newly reached milestones would be
  // missing from this answer.
  if (auto r = backfill_year_events(conn, year); !r) return core::fail(r.error());
  if (auto r = backfill_finish_events(conn, year); !r) return core::fail(r.error());

  const stats::DayRange range = stats::year_day_range(year);
  auto rows = repo::list_events_between_days(conn, range.first, range.last);
  if (!rows) return core::fail(rows.error());
  // A title finished in 2022 and again in 2024 must show 2 in the 2024 listing, so the year's own
  // rows are not enough.
  auto finishes = repo::list_events_of_kind(conn, kFinishBook);
  if (!finishes) return core::fail(finishes.error());
  const auto ordinals = finish_ordinals(*finishes);

  std::vector<MilestoneEventDto> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    Json meta = parse_meta(row.meta_json);
    if (row.kind == kFinishBook && meta.is_object()) {
      // The ordinal is added to the reply only; the stored metadata stays as it was. It is looked
      // up before `row.id` is moved away below.
      if (auto it = ordinals.find(row.id); it != ordinals.end()) meta["finishIndex"] = it->second;
    }
    out.push_back(MilestoneEventDto{std::move(row.id), std::move(row.kind), row.occurred_at, std::move(row.day),
                                    std::move(meta)});
  }
  return out;
}

core::Result<std::vector<MilestoneEventDto>> milestones_list_year_events(const core::AppState& state,
                                                                         const ListYearMilestonesArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  return list_year_events(*conn, args.year);
}

}  // namespace milestones::commands
