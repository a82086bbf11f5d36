// Reading statistics, milestones and review: a year of deltas in one call,
// a milestone year listing over ten years of data, and the review overview
// over a large note collection (its seeding statement scans every note).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/app_state.hpp"
#include "core/ids.hpp"
#include "core/json_text.hpp"
#include "db/db.hpp"
#include "milestones/commands.hpp"
#include "roam/commands.hpp"
#include "stats/commands.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh data folder with an initialised database, removed afterwards.
class BenchData {
 public:
  // The tag and the process id keep the fixtures of different benchmarks and of parallel runs
  // apart. Clearing the folder first drops what an earlier process with the same id left behind,
  // so open() does not meet an old database.
  explicit BenchData(const std::string& tag)
      : dir_(fs::temp_directory_path() / ("zinth-bench-stats-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_.app_data_dir = dir_;
    state_.library_dir = dir_;
    state_.db_path = dir_ / "zinth.db";
  }
  ~BenchData() {
    // The error_code overload reports a failed delete instead of throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const core::AppState& state() const { return state_; }
  // Callers hold the connection in a local declared after the BenchData, so it is destroyed before
  // the folder is deleted.
  core::Result<core::sql::Connection> open() { return db::init_and_open(state_.db_path); }

 private:
  fs::path dir_;
  core::AppState state_;
};

std::string day_key(db::Connection& c, const std::string& first, int offset) {
  // SQLite does the calendar arithmetic: offset 59 becomes '+59 day', which from 2024-01-01 gives
  // 2024-02-29.
  auto st = c.prepare("SELECT date(?1, printf('+%d day', ?2))");
  st->bind(1, first).bind(2, int64_t{offset});
  (void)st->step();
  return st->get_text(0);
}

// ---- 365 deltas x 5 books in one call ----

void BM_ApplyDailyDeltasYear(benchmark::State& state) {
  BenchData data("deltas");
  auto conn = data.open();
  if (!conn) return state.SkipWithError(conn.error().c_str());
  stats::ApplyDailyDeltasArgs args;
  // 2024 is a leap year, so offsets 0 to 364 run from 2024-01-01 to 2024-12-30 without repeating a
  // day. With five books on each day, one call carries 1,825 pairs of day and book.
  for (int i = 0; i < 365; ++i) {
    stats::ApplyDailyDeltaDto d;
    d.day = day_key(*conn, "2024-01-01", i);
    d.add_active_ms = 60'000;
    d.add_sessions = 1;
    for (int b = 0; b < 5; ++b) d.book_ids.push_back("book-" + std::to_string(b));
    args.deltas.push_back(std::move(d));
  }
  // The same deltas go in on every iteration, so only the first one meets a database without these
  // days.
  for (auto _ : state) {
    auto r = stats::commands::stats_apply_daily_deltas(data.state(), args);
    if (!r) return state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_ApplyDailyDeltasYear)->Unit(benchmark::kMillisecond);

// ---- a milestone year over 10 years of days and 5,000 finishes ----

void BM_MilestonesYearListing(benchmark::State& state) {
  BenchData data("milestones");
  auto conn = data.open();
  if (!conn) return state.SkipWithError(conn.error().c_str());
  (void)conn->exec("BEGIN");
  {
    auto day = conn->prepare(
        "INSERT INTO reading_daily (day, active_ms, sessions, updated_at) "
        "VALUES (date('2015-01-01', printf('+%d day', ?1)), ?2, 1, 0)");
    // 3,653 is ten years of 365 days plus the leap days of 2016, 2020 and 2024, so the series ends
    // on 2024-12-31. Every ninth day has no reading time, which keeps runs of active days to eight
    // at most.
    for (int i = 0; i < 3653; ++i) {
      day->reset();
      day->bind(1, int64_t{i}).bind(2, int64_t{(i % 9 == 0) ? 0 : 1'800'000});
      (void)day->run();
    }
    // ?1 fills both id and dedupe_key. 'localtime' makes the day depend on the machine's time
    // zone: west of Greenwich, event 0 falls on 2014-12-31.
    auto ev = conn->prepare(
        "INSERT INTO milestone_events (id, kind, occurred_at, day, dedupe_key, meta_json) "
        "VALUES (?1, 'finish_book', ?2, date(?2 / 1000, 'unixepoch', 'localtime'), ?1, ?3)");
    const int64_t start = 1'420'070'400'000;  // 2015-01-01
    for (int i = 0; i < 5000; ++i) {
      const std::string id = "ev-" + std::to_string(i);
      // The step is 17.5 hours, which gives about 500 events a year and puts the last one, i =
      // 4999, on 2024-12-24 in UTC.
      const int64_t at = start + int64_t{i} * 63'000'000;  // spread over ten years
      ev->reset();
      // Book ids stay distinct while titles repeat after 700: event 705 has the bookId b705 and
      // the title "Title 5".
      ev->bind(1, id).bind(2, at).bind(3, R"({"author":null,"bookId":"b)" + std::to_string(i) +
                                              R"(","title":"Title )" + std::to_string(i % 700) + R"("})");
      (void)ev->run();
    }
  }
  (void)conn->exec("COMMIT");
  milestones::ListYearMilestonesArgs args{2020};
  size_t events = 0;
  for (auto _ : state) {
    auto r = milestones::commands::milestones_list_year_events(data.state(), args);
    if (!r) return state.SkipWithError(r.error().c_str());
    events = r->size();
  }
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_MilestonesYearListing)->Unit(benchmark::kMillisecond);

// ---- review overview over 50,000 notes ----

void BM_RoamOverview50k(benchmark::State& state) {
  BenchData data("roam");
  auto conn = data.open();
  if (!conn) return state.SkipWithError(conn.error().c_str());
  (void)conn->exec("BEGIN");
  {
    auto st = conn->prepare(
        "INSERT INTO annotations (id, book_id, type, range_start_json, range_end_json, color_slot, style_kind, "
        "note_text, created_at, updated_at) VALUES (?1, 'b', ?2, '{}', '{}', 0, 'highlight', ?3, 1, 1)");
    // Every tenth row is a highlight, which makes 5,000 highlights and 45,000 notes.
    for (int i = 0; i < 50'000; ++i) {
      st->reset();
      st->bind(1, core::new_uuid_v4()).bind(2, i % 10 == 0 ? "highlight" : "note").bind(3, "a thought");
      (void)st->run();
    }
  }
  (void)conn->exec("COMMIT");
  // The first call gives every note its review state; the timed calls are
  // the steady case where the seeding finds nothing new.
  if (auto first = roam::commands::roam_get_overview(data.state()); !first) {
    return state.SkipWithError(first.error().c_str());
  }
  int64_t due = 0;
  for (auto _ : state) {
    auto r = roam::commands::roam_get_overview(data.state());
    if (!r) return state.SkipWithError(r.error().c_str());
    due = r->due_count;
  }
  state.counters["due"] = static_cast<double>(due);
}
BENCHMARK(BM_RoamOverview50k)->Unit(benchmark::kMillisecond);

}  // namespace
