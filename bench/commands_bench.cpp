// Command layer: parallel calls through the dispatcher, and the argument
// reader on the largest payloads the front end sends, against parsing alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <unistd.h>

#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "core/args.hpp"
#include "core/json_text.hpp"
#include "program/startup.hpp"
#include "program/table.hpp"

namespace {

using core::json::Json;
using namespace core::args;

// ---- 1,000 parallel settings reads ----

void BM_ParallelAppKvGet(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process id in the name keeps runs at the same time apart, and remove_all clears what an
  // earlier process with the same id may have left.
  fs::path dir = fs::temp_directory_path() / ("zinth-bench-cmd-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto app = program::app_setup(dir);
  if (!app) {
    state.SkipWithError(app.error().c_str());
    return;
  }
  commands::Context ctx;
  ctx.state = *app;
  commands::Dispatcher d(program::build_table(), ctx);
  constexpr int kCalls = 1000;
  int64_t errors = 0, answered_total = 0;
  for (auto _ : state) {
    // The callbacks hold mu, cv and answered by reference, so this iteration must not end before
    // the last of them has run; the wait below sees to that.
    std::mutex mu;
    std::condition_variable cv;
    int answered = 0;
    for (int i = 0; i < kCalls; ++i) {
      commands::Payload p;
      // Ten keys in turn, so the 1,000 calls read each key 100 times: calls 0, 10, 20 and so on
      // ask for tolvan.bench.0.
      p.value = Json::object({{"key", "tolvan.bench." + std::to_string(i % 10)}});
      d.dispatch("app_kv_get", std::move(p), [&](commands::Reply r) {
        std::lock_guard lock(mu);
        // A failed reply still counts as answered, otherwise one error would leave the wait below
        // hanging. Errors show up in a counter and do not stop the run.
        if (!r) ++errors;
        ++answered;
        // Notifying with mu held keeps cv alive for the call: the waiting thread cannot see the
        // full count and leave the scope until the lock is released.
        cv.notify_one();
      });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answered == kCalls; });
    answered_total += answered;
  }
  state.SetItemsProcessed(answered_total);
  state.counters["errors"] = static_cast<double>(errors);
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(answered_total), benchmark::Counter::kIsRate);
  fs::remove_all(dir);
}
BENCHMARK(BM_ParallelAppKvGet)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- argument records shaped like the vector and full-text uploads ----

struct VectorChunk {
  std::optional<std::string> chapter_key, chapter_title, cfi;
  std::optional<int64_t> page;
  // The trailing underscore is needed: a member called text would hide the reader function text()
  // inside the lambdas below, as names are looked up in the class first.
  std::string text_, text_hash;
  std::vector<float> vector;
  static core::Result<VectorChunk> from_json(const Json& v) {
    // The table is static, so it is built on the first call and later chunks reuse it. Its lambdas
    // capture nothing and get the record to fill as an argument.
    static const Field<VectorChunk> kFields[] = {
        {"chapterKey", Optional, [](VectorChunk& r, const Json& j) { return into(r.chapter_key, text(j)); }},
        {"chapterTitle", Optional, [](VectorChunk& r, const Json& j) { return into(r.chapter_title, text(j)); }},
        {"cfi", Optional, [](VectorChunk& r, const Json& j) { return into(r.cfi, text(j)); }},
        {"page", Optional, [](VectorChunk& r, const Json& j) { return into(r.page, i64(j)); }},
        {"text", Required, [](VectorChunk& r, const Json& j) { return into(r.text_, text(j)); }},
        {"textHash", Required, [](VectorChunk& r, const Json& j) { return into(r.text_hash, text(j)); }},
        {"vector", Required, [](VectorChunk& r, const Json& j) { return into(r.vector, f32_list(j)); }},
    };
    return read_record<VectorChunk>(v, "VectorChunkInput", kFields);
  }
};

// The outer record of the vector upload. Its chunks row hands VectorChunk::from_json to list, so
// one call reads the whole tree: 64 chunks of 1,536 numbers make 98,304 floats.
struct VectorAppend {
  std::string book_id, model;
  int32_t dim = 0;
  std::vector<VectorChunk> chunks;
  static core::Result<VectorAppend> from_json(const Json& v) {
    static const Field<VectorAppend> kFields[] = {
        {"bookId", Required, [](VectorAppend& r, const Json& j) { return into(r.book_id, text(j)); }},
        {"embeddingModelId", Required, [](VectorAppend& r, const Json& j) { return into(r.model, text(j)); }},
        {"dim", Required, [](VectorAppend& r, const Json& j) { return into(r.dim, i32(j)); }},
        {"chunks", Required,
         [](VectorAppend& r, const Json& j) { return into(r.chunks, list(j, VectorChunk::from_json)); }},
    };
    return read_record<VectorAppend>(v, "VectorStageAppendArgs", kFields);
  }
};

struct SearchChunk {
  std::optional<std::string> chapter_key, chapter_title, cfi;
  std::optional<int64_t> page;
  std::string text_;
  static core::Result<SearchChunk> from_json(const Json& v) {
    static const Field<SearchChunk> kFields[] = {
        {"chapterKey", Optional, [](SearchChunk& r, const Json& j) { return into(r.chapter_key, text(j)); }},
        {"chapterTitle", Optional, [](SearchChunk& r, const Json& j) { return into(r.chapter_title, text(j)); }},
        {"cfi", Optional, [](SearchChunk& r, const Json& j) { return into(r.cfi, text(j)); }},
        {"page", Optional, [](SearchChunk& r, const Json& j) { return into(r.page, i64(j)); }},
        {"text", Required, [](SearchChunk& r, const Json& j) { return into(r.text_, text(j)); }},
    };
    return read_record<SearchChunk>(v, "SearchChunkInput", kFields);
  }
};

struct SearchReplace {
  std::string book_id, format;
  int32_t index_version = 0;
  std::vector<SearchChunk> chunks;
  static core::Result<SearchReplace> from_json(const Json& v) {
    static const Field<SearchReplace> kFields[] = {
        {"bookId", Required, [](SearchReplace& r, const Json& j) { return into(r.book_id, text(j)); }},
        {"format", Required, [](SearchReplace& r, const Json& j) { return into(r.format, text(j)); }},
        {"indexVersion", Required, [](SearchReplace& r, const Json& j) { return into(r.index_version, i32(j)); }},
        {"chunks", Required,
         [](SearchReplace& r, const Json& j) { return into(r.chunks, list(j, SearchChunk::from_json)); }},
    };
    return read_record<SearchReplace>(v, "SearchReplaceBookIndexArgs", kFields);
  }
};

std::string vector_append_text() {
  // The fixed seed gives the same numbers, and so the same text, in each run with the same
  // standard library.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  Json chunks = Json::array();
  for (int c = 0; c < 64; ++c) {
    Json vec = Json::array();
    // Widening to double makes dump write the digits of the double, so 0.1f would come out as
    // 0.10000000149011612; the long numbers are part of the parsing work.
    for (int i = 0; i < 1536; ++i) vec.push_back(static_cast<double>(dist(rng)));
    // page is sent as an explicit null, so the reader of an optional field meets a present key
    // with a null value, not a missing key.
    chunks.push_back({{"chapterKey", "OEBPS/ch" + std::to_string(c) + ".xhtml"}, {"chapterTitle", "Chapter"},
                      {"cfi", "epubcfi(/6/4!/4/2)"}, {"page", nullptr}, {"text", std::string(800, 'x')},
                      {"textHash", "0123456789abcdef"}, {"vector", std::move(vec)}});
  }
  Json args = {{"bookId", std::string(32, 'a')}, {"embeddingModelId", "text-embedding-3-small"}, {"dim", 1536},
               {"chunks", std::move(chunks)}};
  return Json({{"args", std::move(args)}}).dump();
}

std::string search_replace_text() {
  Json chunks = Json::array();
  std::string body;
  for (int i = 0; i < 1024; ++i) body.push_back(static_cast<char>('a' + i % 26));
  for (int c = 0; c < 5000; ++c) {
    // c / 50 puts 50 chunks in a chapter: chunks 0 to 49 name ch0 and the last, 4999, names ch99.
    chunks.push_back({{"chapterKey", "OEBPS/ch" + std::to_string(c / 50) + ".xhtml"}, {"chapterTitle", "Chapter"},
                      {"cfi", "epubcfi(/6/4!/4/2/" + std::to_string(c) + ")"}, {"page", nullptr}, {"text", body}});
  }
  Json args = {{"bookId", std::string(32, 'a')}, {"format", "epub"}, {"indexVersion", 3}, {"chunks", std::move(chunks)}};
  return Json({{"args", std::move(args)}}).dump();
}

// Both texts are built on the first call, whichever is asked for, and live until the program ends,
// so the returned reference stays valid. The benchmarks make that call before their timed loop,
// which keeps the building out of the figures.
const std::string& payload_text(int which) {
  static const std::string vector_text = vector_append_text();
  static const std::string search_text = search_replace_text();
  return which == 0 ? vector_text : search_text;
}

void label(benchmark::State& state, int which) {
  state.SetLabel(which == 0 ? "vector append 64x1536" : "full-text replace 5000x1KB");
  // Bytes are counted by the length of the JSON text in all three benchmarks, even where it was
  // parsed beforehand, so their rates compare directly. This runs after the loop, when
  // iterations() is final.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(payload_text(which).size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = payload_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // v dies at the end of each round, so the time includes freeing the parsed tree.
    Json v = Json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  label(state, static_cast<int>(state.range(0)));
}

// The argument reader on the parsed payload: the nesting check and the record.
template <class R>
void read_args(benchmark::State& state, const char* command) {
  int which = static_cast<int>(state.range(0));
  commands::Payload p;
  // Parsed once before the loop, so parsing is not timed and every iteration reads the same
  // payload.
  p.value = Json::parse(payload_text(which));
  for (auto _ : state) {
    if (!commands::check_payload_depth(command, p)) state.SkipWithError("too deep");
    auto r = commands::args_record<R>(p, command);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  label(state, which);
}

void BM_ArgsReader(benchmark::State& state) {
  // The record type is a template argument, so the number has to be turned into a type here; it
  // must agree with payload_text, where 0 is the vector upload.
  if (state.range(0) == 0) {
    read_args<VectorAppend>(state, "vector_stage_append");
  } else {
    read_args<SearchReplace>(state, "search_replace_book_index");
  }
}

// The whole road of a call's text: the nesting-limited parse and the record.
void BM_PayloadTextToRecord(benchmark::State& state) {
  int which = static_cast<int>(state.range(0));
  const std::string& text = payload_text(which);
  for (auto _ : state) {
    // Parsed anew in each iteration, unlike in read_args, so building and freeing the tree is part
    // of the result.
    auto p = commands::payload_from_text("x", text);
    if (!p) state.SkipWithError(p.error().c_str());
    if (which == 0) {
      auto r = commands::args_record<VectorAppend>(*p, "vector_stage_append");
      benchmark::DoNotOptimize(r);
    } else {
      auto r = commands::args_record<SearchReplace>(*p, "search_replace_book_index");
      benchmark::DoNotOptimize(r);
    }
  }
  label(state, which);
}

BENCHMARK(BM_NlohmannParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArgsReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadTextToRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
