// Agent bridges and the chat store: output lines through a pipe, the run's
// reader thread and the event sink (many short lines, one very long line),
// and reading back a long conversation.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "claude/bridge.hpp"
#include "commands/table.hpp"
#include "core/child_process.hpp"
#include "core/json_text.hpp"
#include "program/startup.hpp"
#include "program/table.hpp"
#include "scratch.hpp"

namespace {

using core::json::Json;

// Feeds `lines` copies of `line` (plus "\n") into a pipe from a writer
// thread while the bridge's reader turns them into events; answers the
// number of line events the sink saw.
int64_t pump(const std::string& line, int64_t lines) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  core::Fd read_end(fds[0]), write_end(fds[1]);
  std::atomic<int64_t> seen{0};
  std::atomic<int64_t> bytes{0};
  bridge::Emit sink = [&](const std::string&, const std::string& json) {
    bytes += static_cast<int64_t>(json.size());
    if (json.size() > 8 && json.compare(0, 8, "{\"line\":") == 0) ++seen;
  };
  std::thread writer([&, fd = std::move(write_end)]() mutable {
    std::string block;
    const std::string one = line + "\n";
    for (int64_t i = 0; i < lines;) {
      block.clear();
      for (int k = 0; k < 64 && i < lines; ++k, ++i) block += one;
      if (!core::proc::write_all(fd.get(), block)) std::abort();
    }
    fd.reset();
  });
  auto state = claude::make_state();
  claude::read_bridge_output(state, sink, "bench-run", std::move(read_end), core::Fd());
  writer.join();
  benchmark::DoNotOptimize(bytes.load());
  return seen.load();
}

void BM_BridgeShortLines(benchmark::State& state) {
  // A 200-byte assistant delta line.
  std::string line = R"({"type":"assistant.delta","delta":")";
  line += std::string(200 - line.size() - 2, 'a');
  line += "\"}";
  const int64_t lines = state.range(0);
  for (auto _ : state) {
    if (pump(line, lines) != lines) state.SkipWithError("lines lost");
  }
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(state.iterations() * lines * static_cast<int64_t>(line.size() + 1));
}
BENCHMARK(BM_BridgeShortLines)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BridgeOneLongLine(benchmark::State& state) {
  const std::string line = R"({"type":"assistant.final","answerMarkdown":")" + std::string(10 << 20, 'x') + "\"}";
  for (auto _ : state) {
    if (pump(line, 1) != 1) state.SkipWithError("line lost");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size() + 1));
}
BENCHMARK(BM_BridgeOneLongLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a 1,000-turn conversation of 20 KB turns read back ----

void BM_ChatSessionReadBack(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = bench::scratch_dir("chat");
  auto app = program::app_setup(dir);
  if (!app) {
    state.SkipWithError(app.error().c_str());
    return;
  }
  commands::Context ctx;
  ctx.state = *app;
  const commands::Table table = program::build_table();
  auto call = [&](const char* name, Json args) {
    commands::Payload p;
    p.value = Json::object({{"args", std::move(args)}});
    return commands::call(table, name, p, ctx);
  };
  auto created = call("ai_chat_create_session", {{"kind", "reader"}, {"title", "long"}});
  const std::string session = Json::parse(*created)["id"].get<std::string>();
  // A turn as the front end stores it: question, a long answer in Markdown,
  // a timeline and citations; about 20 KB of JSON.
  std::string answer;
  while (answer.size() < 16'000) answer += "## Heading\nSome **bold** text, a list:\n- one\n- two \u4e2d\u6587\n";
  for (int i = 0; i < 1000; ++i) {
    Json payload = {
        {"v", 1},
        {"id", "turn-" + std::to_string(i)},
        {"kind", "reader"},
        {"createdAt", 1700000000000 + i},
        {"question", "What does chapter " + std::to_string(i) + " say about the river?"},
        {"assistant", {{"answerMarkdown", answer}, {"status", "done"}}},
        {"timeline", Json::array()},
        {"citations", Json::array()},
    };
    for (int k = 0; k < 12; ++k) {
      payload["timeline"].push_back({{"kind", "tool"}, {"tool", "get_book_chapter_content"}, {"ok", true}, {"ms", 120}});
      payload["citations"].push_back({{"hitId", "hit_00" + std::to_string(k)}, {"chapterKey", "ch" + std::to_string(k)},
                                      {"snippet", std::string(120, 's')}, {"score", 0.5 + k / 100.0}});
    }
    auto r = call("ai_chat_upsert_turn", {{"sessionId", session},
                                          {"turnId", "turn-" + std::to_string(i)},
                                          {"createdAt", 1700000000000 + i},
                                          {"payload", std::move(payload)}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
  int64_t reply_bytes = 0;
  for (auto _ : state) {
    auto r = call("ai_chat_get_session", {{"sessionId", session}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    reply_bytes = static_cast<int64_t>(r->size());
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["reply_MB"] = static_cast<double>(reply_bytes) / 1e6;
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_ChatSessionReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
