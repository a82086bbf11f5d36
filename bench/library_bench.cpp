// Library benchmarks: MD5 throughput of a large file next to md5sum, the
// import of many small EPUBs split by step, and listing a large library.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "core/allocator.hpp"
#include "core/app_state.hpp"
#include "db/db.hpp"
#include "library/commands.hpp"
#include "library/files.hpp"
#include "program/table.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

// A new folder, removed with the process's scratch folder when the program
// ends (the large inputs would otherwise pile up in the temporary folder run
// after run).
fs::path scratch(const char* name) { return bench::scratch_dir(name); }

const fs::path& big_file() {
  static const fs::path path = [] {
    auto p = scratch("zinth-bench-md5") / "big.bin";
    std::ofstream out(p, std::ios::binary);
    std::mt19937_64 rng(42);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (int i = 0; i < 256; ++i) {
      for (auto& v : block) v = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    return p;
  }();
  return path;
}

void BM_Md5_256MiB(benchmark::State& state) {
  const auto& path = big_file();
  for (auto _ : state) {
    auto r = library::commands::file_md5_hex(path);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (256ll << 20));
  // md5sum on the same (cached) file, for comparison.
  auto t0 = std::chrono::steady_clock::now();
  const std::string cmd = "md5sum " + path.string() + " > /dev/null";
  if (std::system(cmd.c_str()) == 0) {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["md5sum_MiB_per_s"] = 256.0 / s;
  }
}
BENCHMARK(BM_Md5_256MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

double seconds_of(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const fs::path& fixtures_script() {
  static const fs::path p = fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/make_fixtures.py";
  return p;
}

// A readable 256 MiB EPUB: nearly all of it one stored entry of random bytes.
const fs::path& big_epub() {
  static const fs::path path = [] {
    auto p = scratch("zinth-bench-import-big-src") / "big.epub";
    const std::string cmd = "python3 " + fixtures_script().string() + " --big 256 " + p.string();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "fixture generation failed\n");
    return p;
  }();
  return path;
}

// Importing the 256 MiB book (digest and copy of one read, overlapped) into a
// fresh library, against `tee copy | md5sum` of the same cached file (a copy
// and a digest in two processes) and md5sum alone, in the same run.
void BM_Import256MiB(benchmark::State& state) {
  const fs::path& book = big_epub();
  const double mib = static_cast<double>(fs::file_size(book)) / (1 << 20);
  double import_s = 0, tee_s = 0, md5sum_s = 0;
  library::commands::ImportTimings steps;
  for (auto _ : state) {
    state.PauseTiming();
    auto root = scratch("zinth-bench-import-big");
    auto st = core::AppState::from_app_data_dir(root);
    fs::create_directories(st.library_dir);
    (void)db::init(st.db_path);
    md5sum_s += seconds_of("md5sum " + book.string() + " > /dev/null");
    tee_s += seconds_of("tee " + (root / "tee-copy").string() + " < " + book.string() + " | md5sum > /dev/null");
    fs::remove(root / "tee-copy");
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = library::commands::import_books({}, st.library_dir, st.books_dir, st.db_path, {book.string()}, "job",
                                             &steps);
    import_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r || r->accepted.size() != 1) state.SkipWithError("import failed");
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["import_ms"] = 1000 * import_s / n;
  state.counters["tee_md5sum_ms"] = 1000 * tee_s / n;
  state.counters["md5sum_ms"] = 1000 * md5sum_s / n;
  state.counters["import_MiB_per_s"] = mib * n / import_s;
  // The import's own steps: the digest with the overlapped copy, placing the
  // copy, metadata and cover, the book's row.
  state.counters["digest_and_copy_ms"] = steps.digest_ms / n;
  state.counters["place_ms"] = steps.copy_ms / n;
  state.counters["metadata_cover_ms"] = steps.metadata_ms / n;
  state.counters["database_ms"] = steps.database_ms / n;
  // The goal: at most 1.2.
  state.counters["import_vs_tee_md5sum"] = import_s / tee_s;
}
BENCHMARK(BM_Import256MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

const fs::path& bench_epubs() {
  static const fs::path dir = [] {
    auto d = scratch("zinth-bench-epubs");
    const std::string cmd = "python3 " + fixtures_script().string() + " --bench 200 " + d.string();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "fixture generation failed\n");
    return d;
  }();
  return dir;
}

void BM_Import200Epubs(benchmark::State& state) {
  std::vector<std::string> paths;
  for (auto& e : fs::directory_iterator(bench_epubs())) paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  library::commands::ImportTimings total;
  double wall_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto root = scratch("zinth-bench-import");
    auto st = core::AppState::from_app_data_dir(root);
    fs::create_directories(st.library_dir);
    (void)db::init(st.db_path);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    auto r = library::commands::import_books({}, st.library_dir, st.books_dir, st.db_path, paths, "job", &total);
    wall_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r || r->accepted.size() != paths.size()) state.SkipWithError("import failed");
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  const double books = static_cast<double>(paths.size() * state.iterations());
  state.counters["ms_per_book"] = wall_ms / books;
  state.counters["digest_ms_per_book"] = total.digest_ms / books;
  state.counters["copy_ms_per_book"] = total.copy_ms / books;
  state.counters["metadata_cover_ms_per_book"] = total.metadata_ms / books;
  state.counters["database_ms_per_book"] = total.database_ms / books;
}
BENCHMARK(BM_Import200Epubs)->Unit(benchmark::kMillisecond)->Iterations(3);

// Median wall times of shell commands, run in turn (one of each per round)
// so that a busy moment of the machine falls on all of them alike.
std::vector<double> interleaved_median_ms(const std::vector<std::string>& cmds, int rounds) {
  std::vector<std::vector<double>> ms(cmds.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < cmds.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (std::system(cmds[i].c_str()) != 0) return std::vector<double>(cmds.size(), -1);
      ms[i].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::vector<double> medians;
  for (auto& m : ms) {
    std::sort(m.begin(), m.end());
    medians.push_back(m[m.size() / 2]);
  }
  return medians;
}

void BM_ListBooks10k(benchmark::State& state) {
  auto root = scratch("zinth-bench-list");
  auto st = core::AppState::from_app_data_dir(root);
  fs::create_directories(st.library_dir);
  {
    auto conn = db::init_and_open(st.db_path);
    (void)conn->exec("BEGIN");
    auto ins = conn->prepare(
        "INSERT INTO books (id, title, author, metadata, format, rel_path, cover_rel_path, size, created_at, "
        "updated_at, progress) VALUES (?1, ?2, 'Some Author', ?3, 'epub', ?4, ?5, 123456, ?6, ?6, 12.5)");
    for (int i = 0; i < 10000; ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", i);
      ins->reset();
      ins->bind(1, id).bind(2, "Book title number " + std::to_string(i));
      ins->bind(3, R"({"title":"Book","author":"Some Author","language":"en","identifier":"x","publisher":"p"})");
      ins->bind(4, std::string("books/") + id + "/original.epub").bind(5, std::string("books/") + id + "/cover.png");
      ins->bind(6, int64_t{1700000000000} + i);
      (void)ins->run();
    }
    (void)conn->exec("COMMIT");
  }
  // 0: default allocator; 1: thresholds raised; 2: thresholds raised, the
  // former path that builds the whole list before writing it (reference).
  const bool tuned = state.range(0) >= 1;
  const bool whole = state.range(0) == 2;
  if (tuned) core::configure_allocator();
  auto table = program::build_table();
  commands::Context ctx{st, {}};
  commands::Payload p;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    commands::Reply r = core::fail("no reply");
    if (whole) {
      auto books = library::commands::library_list_books(st);
      if (books) {
        core::json::Writer w;
        w.begin_array();
        for (const auto& b : *books) b.write(w);
        w.end_array();
        r = w.take();
      }
    } else {
      r = commands::call(table, "library_list_books", p, ctx);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(r);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  if (tuned && !whole) {
    // A fresh process per call, as the command-line tool runs it, next to
    // the database shell printing the same rows as JSON.
    const auto invoke = fs::path(ZINTH_BENCH_BIN_DIR) / "zinth_invoke";
    const std::string data = root.string();
    const auto medians = interleaved_median_ms(
        {invoke.string() + " --data-dir '" + data + "' library_list_books > /dev/null",
         "sqlite3 -json '" + st.db_path.string() +
             "' 'SELECT * FROM books WHERE deleted_at IS NULL ORDER BY created_at DESC' > /dev/null"},
        15);
    state.counters["fresh_process_ms"] = medians[0];
    state.counters["sqlite3_json_ms"] = medians[1];
    // The goal: at most 1.
    state.counters["fresh_vs_sqlite3_json"] = medians[0] / medians[1];
  }
  state.SetLabel(whole   ? "whole list, then written (reference)"
                 : tuned ? "allocator thresholds raised"
                         : "default allocator (reference)");
  fs::remove_all(root);
}
// The reference runs first: the thresholds cannot be put back afterwards.
BENCHMARK(BM_ListBooks10k)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
