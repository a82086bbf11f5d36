// Cost of the start of every command and tool call: db::init followed by
// open_connection on a current database, alone and from 8 threads at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.hpp"
#include "scratch.hpp"

namespace {

std::filesystem::path bench_db() {
  static const std::filesystem::path dir = bench::scratch_dir("db");
  auto path = dir / "tolvan.sqlite3";
  if (!db::init(path)) std::abort();
  return path;
}

std::atomic<int64_t> g_locked{0};

void BM_InitAndOpen(benchmark::State& state) {
  static const auto path = bench_db();
  int64_t failures = 0;
  for (auto _ : state) {
    auto c = db::init_and_open(path);
    if (!c) {
      ++failures;
      if (c.error() == "database is locked") g_locked.fetch_add(1);
    }
    benchmark::DoNotOptimize(c);
  }
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["locked_total"] = static_cast<double>(g_locked.load());
}
BENCHMARK(BM_InitAndOpen)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InitAndOpen)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
