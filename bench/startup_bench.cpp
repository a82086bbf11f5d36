// Program start as the command-line tool and the tool servers pay it: a
// greeting through zinth_invoke (start-up, database initialisation, one
// command) and a tool server answering its first message, next to the
// database shell answering "select 1" in the same run. Also the number of
// shared libraries each program maps before its first instruction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ids.hpp"

namespace {

namespace fs = std::filesystem;

// Median wall time of a shell command over `runs` runs.
double median_ms(const std::string& cmd, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Shared libraries the dynamic loader maps for the program at start.
double shared_libraries(const fs::path& program) {
  const std::string cmd = "ldd '" + program.string() + "' | grep -c '=>'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  int n = -1;
  if (std::fscanf(p, "%d", &n) != 1) n = -1;
  pclose(p);
  return n;
}

void BM_ProgramStart(benchmark::State& state) {
  const fs::path bin = ZINTH_BENCH_BIN_DIR;
  const fs::path data = fs::temp_directory_path() / ("zinth-bench-start-" + core::new_uuid_v4());
  fs::create_directories(data);
  const std::string greet =
      (bin / "zinth_invoke").string() + " --data-dir '" + data.string() + "' greet '{\"name\":\"x\"}' > /dev/null";
  // The tool server starts, opens nothing yet, and answers one message.
  const std::string ping = "echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}' | TOLVAN_DB_PATH='" +
                           (data / "library/tolvan.sqlite3").string() +
                           "' TOLVAN_THOUGHT_CONTEXT_JSON='{\"scope\":{}}' " + (bin / "tolvan_thought_mcp").string() +
                           " > /dev/null";
  const std::string sqlite = "sqlite3 :memory: 'select 1' > /dev/null";
  if (median_ms(greet, 1) < 0) return state.SkipWithError("zinth_invoke failed");
  double greet_ms = 0, ping_ms = 0, sqlite_ms = 0;
  for (auto _ : state) {
    // Interleaved, so that a busy moment of the machine hits all three.
    sqlite_ms += median_ms(sqlite, 5);
    greet_ms += median_ms(greet, 5);
    ping_ms += median_ms(ping, 5);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["greet_ms"] = greet_ms / n;
  state.counters["thought_server_ping_ms"] = ping_ms / n;
  state.counters["sqlite3_select1_ms"] = sqlite_ms / n;
  // The goal: at most 2.
  state.counters["greet_vs_sqlite3"] = greet_ms / sqlite_ms;
  state.counters["zinth_invoke_libs"] = shared_libraries(bin / "zinth_invoke");
  state.counters["thought_server_libs"] = shared_libraries(bin / "tolvan_thought_mcp");
  state.counters["sqlite3_libs"] = shared_libraries("/usr/bin/sqlite3");
  fs::remove_all(data);
}
BENCHMARK(BM_ProgramStart)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
