// The tool servers driven through their pipes: connecting (start,
// initialize, tools/list), ping and tools/list round trips, and tool calls that touch the database (list_books over 10,000
// books, conversation_history over 120 sessions x 50 turns, a semantic
// search over 5,000 x 1,024 against an endpoint that answers at once), plus
// the share of each call spent on the database initialisation and opening.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/ids.hpp"
#include "core/json_text.hpp"
#include "db/db.hpp"
#include "library/repo.hpp"
#include "vector/repo.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// A server process with a pipe to its standard input and one from its output.
class ServerProc {
 public:
  // Starts the program with exactly the variables in env; nothing of the parent's environment is
  // passed on. If a pipe cannot be made, pid_ stays -1 and the streams null, which the destructor
  // allows for.
  ServerProc(const std::string& program, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    std::string path = (bin_dir() / program).string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      // execve wants a null-terminated array of char*, hence the const_cast; the pointers refer to
      // the strings in env. If execve fails it returns, and _exit(127) ends the child without
      // flushing stdio buffers copied from the parent or running its exit handlers.
      std::vector<char*> envp;
      for (auto& e : const_cast<std::vector<std::string>&>(env)) envp.push_back(e.data());
      envp.push_back(nullptr);
      char* argv[] = {path.data(), nullptr};
      ::execve(path.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has just closed its copies of the child's ends. With out[1] still open here,
    // getline would never see end of file after the server exits.
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  // The server's input is closed before the wait: end of input is what lets it finish, and waitpid
  // would otherwise wait for a server that is itself waiting for a line.
  ~ServerProc() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // Writes one line and reads the one reply line.
  bool round_trip(const std::string& line, std::string& reply) {
    std::fputs(line.c_str(), to_);
    // A stream on a pipe is fully buffered; without the flush the line would stay here while both
    // sides wait for each other.
    std::fflush(to_);
    char* buf = nullptr;
    size_t cap = 0;
    // With a null buffer getline allocates one itself, which has to be freed even when it fails.
    // At end of file reply keeps its old text and the result is false; otherwise reply includes
    // the newline.
    ssize_t n = ::getline(&buf, &cap, from_);
    if (n > 0) reply.assign(buf, static_cast<size_t>(n));
    std::free(buf);
    return n > 0;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// A benchmark's own data folder, removed on destruction. Declare it before the ServerProc that
// uses it: locals are destroyed in reverse order, so the server has exited before its files go.
class Data {
 public:
  explicit Data(const std::string& tag)
      : dir_(fs::temp_directory_path() / ("zinth-bench-mcp-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "vectors");
  }
  ~Data() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path db() const { return dir_ / "zinth.db"; }
  fs::path vectors() const { return dir_ / "vectors"; }
  // Returns the server's whole environment. var names the context variable, which differs by
  // server: the thought server gets TOLVAN_THOUGHT_CONTEXT_JSON={"scope":{}}.
  std::vector<std::string> env(const std::string& var, const Json& context) const {
    return {"TOLVAN_DB_PATH=" + db().string(), "TOLVAN_VECTORS_DIR=" + vectors().string(), var + "=" + context.dump()};
  }

 private:
  fs::path dir_;
};

std::string request(const std::string& method, const Json& params = nullptr) {
  Json m = {{"id", 1}, {"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) m["params"] = params;
  // dump() without an indent writes no line breaks and escapes those inside strings, so the added
  // newline is the only one and a request is one line, as round_trip needs.
  return m.dump() + "\n";
}

// One untimed call comes first: its reply must contain the given text, and it keeps first-call
// costs out of the loop. The timed replies are not checked, so must_contain should be text that
// shows the tool found the seeded data.
void drive(benchmark::State& state, ServerProc& server, const std::string& line, const char* must_contain) {
  std::string reply;
  if (!server.round_trip(line, reply) || reply.find(must_contain) == std::string::npos)
    return state.SkipWithError(("unexpected reply: " + reply.substr(0, 300)).c_str());
  for (auto _ : state) {
    server.round_trip(line, reply);
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

const Json kThoughtContext = {{"scope", Json::object()}};

void BM_McpPingRoundTrip(benchmark::State& state) {
  Data data("ping");
  ServerProc server("tolvan_thought_mcp", data.env("TOLVAN_THOUGHT_CONTEXT_JSON", kThoughtContext));
  drive(state, server, request("ping"), "\"result\":{}");
}
BENCHMARK(BM_McpPingRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_McpToolsListRoundTrip(benchmark::State& state) {
  Data data("list");
  ServerProc server("tolvan_thought_mcp", data.env("TOLVAN_THOUGHT_CONTEXT_JSON", kThoughtContext));
  drive(state, server, request("tools/list"), "conversation_history");
}
BENCHMARK(BM_McpToolsListRoundTrip)->Unit(benchmark::kMicrosecond);

// What an agent pays to connect a tool server: the process starts, answers
// initialize (and sends its initialized notice), then tools/list. The
// library holds 10,000 books. range(0): 0 the thought server, 1 the reader
// server. The reference is the database shell answering "select 1" from a
// fresh process, timed in the same run.
void seed_books(const fs::path& db_path, int n);

double wall_ms(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void BM_McpConnect(benchmark::State& state) {
  Data data("connect");
  seed_books(data.db(), 10000);
  const bool reader = state.range(0) == 1;
  const auto env = reader ? data.env("TOLVAN_READER_CONTEXT_JSON", {{"scope", {{"bookId", "book1"}}}})
                          : data.env("TOLVAN_THOUGHT_CONTEXT_JSON", kThoughtContext);
  const std::string init = request("initialize", {{"protocolVersion", "2025-11-25"},
                                                  {"capabilities", Json::object()},
                                                  {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
  // A notification carries no id. round_trip reads a line after it all the same, so connecting
  // counts on the server writing one line in answer.
  const std::string initialized = Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump() + "\n";
  const std::string list = request("tools/list");
  std::vector<double> connect, sqlite;
  for (auto _ : state) {
    {
      // The clock starts before the constructor, so fork and program start are in the figure, and
      // it is read while the server is still alive, so the shutdown is not. The inner block then
      // ends the server before sqlite3 is timed.
      const auto t0 = std::chrono::steady_clock::now();
      ServerProc server(reader ? "tolvan_reader_mcp" : "tolvan_thought_mcp", env);
      std::string reply, notice;
      if (!server.round_trip(init, reply) || reply.find("protocolVersion") == std::string::npos ||
          !server.round_trip(initialized, notice) || !server.round_trip(list, reply) ||
          reply.find("\"tools\"") == std::string::npos) {
        return state.SkipWithError(("unexpected reply: " + reply.substr(0, 300)).c_str());
      }
      connect.push_back(wall_ms(t0));
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (std::system("sqlite3 :memory: 'select 1' > /dev/null") != 0) return state.SkipWithError("sqlite3 failed");
    sqlite.push_back(wall_ms(t1));
  }
  std::sort(connect.begin(), connect.end());
  std::sort(sqlite.begin(), sqlite.end());
  state.counters["connect_p50_ms"] = connect[connect.size() / 2];
  state.counters["connect_max_ms"] = connect.back();
  state.counters["sqlite3_select1_p50_ms"] = sqlite[sqlite.size() / 2];
  state.SetLabel(reader ? "reader server" : "thought server");
}
BENCHMARK(BM_McpConnect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

void seed_books(const fs::path& db_path, int n) {
  auto conn = db::init_and_open(db_path);
  auto tx = core::sql::Transaction::begin(*conn);
  auto st = conn->prepare(
      "INSERT INTO books (id, title, author, format, rel_path, size, created_at, updated_at, last_opened_at) "
      "VALUES (?1, ?2, 'Author', 'epub', 'books/x', 0, ?3, ?3, ?4)");
  for (int i = 0; i < n; ++i) {
    st->reset();
    st->bind(1, "book" + std::to_string(i)).bind(2, "Title " + std::to_string(i)).bind(3, int64_t{i});
    // Every third book has been opened, the lower numbers last: with n = 10000 book0 gets 10000
    // and book3 gets 9997, the reverse of created_at. The others get an explicit null, so that
    // book1 does not depend on what reset leaves of book0's value.
    if (i % 3 == 0) st->bind(4, int64_t{n - i});
    else st->bind(4, nullptr);
    (void)st->run();
  }
  (void)tx->commit();
}

void BM_McpListBooks10k(benchmark::State& state) {
  Data data("books");
  seed_books(data.db(), 10000);
  ServerProc server("tolvan_thought_mcp", data.env("TOLVAN_THOUGHT_CONTEXT_JSON", kThoughtContext));
  // The check looks for the total and not the page of 50, so it fails if seeding left a row out.
  drive(state, server, request("tools/call", {{"name", "list_books"}, {"arguments", {{"limit", 50}, {"offset", 5000}}}}),
        "\"total\":10000");
}
BENCHMARK(BM_McpListBooks10k)->Unit(benchmark::kMillisecond);

// A typical library: the per-call cost is mostly the database set-up.
void BM_McpListBooks200(benchmark::State& state) {
  Data data("books200");
  seed_books(data.db(), 200);
  ServerProc server("tolvan_thought_mcp", data.env("TOLVAN_THOUGHT_CONTEXT_JSON", kThoughtContext));
  drive(state, server, request("tools/call", {{"name", "list_books"}, {"arguments", {{"limit", 50}}}}), "\"total\":200");
}
BENCHMARK(BM_McpListBooks200)->Unit(benchmark::kMillisecond);

// The library query alone, on an open connection.
void BM_McpRepoListBooks10k(benchmark::State& state) {
  Data data("repo");
  seed_books(data.db(), 10000);
  auto conn = db::init_and_open(data.db());
  for (auto _ : state) {
    auto books = library::repo::list_books(*conn);
    benchmark::DoNotOptimize(books);
  }
}
BENCHMARK(BM_McpRepoListBooks10k)->Unit(benchmark::kMillisecond);

// The fixed part of every database tool call: initialisation and opening.
// range(0): 0 a connection opened and initialised per call, 1 a kept one (as
// the servers do).
void BM_McpInitAndOpenPerCall(benchmark::State& state) {
  Data data("open");
  seed_books(data.db(), 10000);
  std::optional<db::ConnectionPool> pool;
  // Nothing hands the pool to init_and_open; whether one exists during the loop is the only
  // difference between the two cases.
  if (state.range(0) == 1) pool.emplace();
  for (auto _ : state) {
    auto conn = db::init_and_open(data.db());
    benchmark::DoNotOptimize(conn);
  }
  state.SetLabel(pool ? "kept connection" : "connection per call");
}
BENCHMARK(BM_McpInitAndOpenPerCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_McpConversationHistory120x50(benchmark::State& state) {
  Data data("chat");
  {
    auto conn = db::init_and_open(data.db());
    auto tx = core::sql::Transaction::begin(*conn);
    auto s = conn->prepare(
        "INSERT INTO ai_chat_sessions (id, kind, title, created_at, updated_at, last_opened_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)");
    auto t = conn->prepare("INSERT INTO ai_chat_turns (id, session_id, created_at, payload_json) VALUES (?1, ?2, ?3, ?4)");
    const int64_t now = db::now_ms();
    for (int i = 0; i < 120; ++i) {
      const std::string sid = core::new_uuid_v4();
      s->reset();
      s->bind(1, sid).bind(2, i % 2 ? "reader" : "thought").bind(3, "Session " + std::to_string(i)).bind(4, now - i);
      (void)s->run();
      for (int j = 0; j < 50; ++j) {
        // Each turn lies one second further back, continuing over the sessions: session 0 ends at
        // 49 s, session 1 starts at 50 s, and the oldest turn is 5,999 s old, about 100 minutes.
        // All lie well inside the 60 days asked for.
        const int64_t at = now - (i * 50 + j) * 1000;
        Json payload = {{"v", 1},
                        {"kind", i % 2 ? "reader" : "thought"},
                        {"turn",
                         {{"id", "t" + std::to_string(j)},
                          {"createdAt", at},
                          {"question", "What does chapter " + std::to_string(j) + " say about memory and habit?"},
                          {"assistant", {{"answerMarkdown", std::string(1200, 'a') + " value_belief"}}}}}};
        t->reset();
        // Row ids are fresh UUIDs because the ids in the payload, t0 to t49, repeat in every
        // session.
        t->bind(1, core::new_uuid_v4()).bind(2, sid).bind(3, at).bind(4, payload.dump());
        (void)t->run();
      }
    }
    (void)tx->commit();
  }
  // The 6000 expected below is 120 sessions times 50 turns; the turnLimit of 180 does not lower
  // it.
  ServerProc server("tolvan_thought_mcp", data.env("TOLVAN_THOUGHT_CONTEXT_JSON", kThoughtContext));
  // A query that matches nothing makes the tool read and test every turn.
  drive(state, server,
        request("tools/call", {{"name", "conversation_history"},
                               {"arguments", {{"days", 60}, {"sessionLimit", 120}, {"turnLimit", 180}, {"query", "zzz"}}}}),
        "\"turnsScanned\":6000");
}
BENCHMARK(BM_McpConversationHistory120x50)->Unit(benchmark::kMillisecond);

void BM_McpVectorSearchBook5000x1024(benchmark::State& state) {
  constexpr int kDim = 1024, kChunks = 5000;
  Data data("vector");
  std::mt19937 rng(7);
  std::normal_distribution<float> nd;
  {
    auto conn = db::init_and_open(data.db());
    vector::VectorReplaceBookIndexArgs args;
    args.book_id = "book1";
    args.embedding_model_id = "m";
    args.dim = kDim;
    for (int i = 0; i < kChunks; ++i) {
      vector::VectorChunkInput c;
      // i / 50 makes 100 chapters, c0 to c99; i / 10 + 1 makes pages from 1 with ten chunks each,
      // so chunk 4999 is on page 500.
      c.chapter_key = "c" + std::to_string(i / 50);
      c.page = i / 10 + 1;
      c.text = "chunk text " + std::to_string(i);
      c.text_hash = "h" + std::to_string(i);
      c.vector.resize(kDim);
      for (auto& x : c.vector) x = nd(rng);
      args.chunks.push_back(std::move(c));
    }
    // Writes to the same folder that data.env names to the server. A failure returns here, before
    // the thread exists, so nothing has to be joined.
    auto r = vector::repo::replace_book_index(*conn, data.vectors(), args, db::now_ms());
    if (!r) return state.SkipWithError(r.error().c_str());
  }
  // The innermost braces are a key and its value, the next pair makes the object and the outer one
  // the array, giving {"data":[{"embedding":[]}]}; the loop then fills data[0].
  Json reply = {{"data", {{{"embedding", Json::array()}}}}};
  for (int i = 0; i < kDim; ++i) reply["data"][0]["embedding"].push_back(nd(rng));
  const std::string body = reply.dump();
  httplib::Server stub;
  stub.Post("/embeddings", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  // Binding comes first because the port the system picks has to go into the server's environment.
  // listen_after_bind blocks, so it gets its own thread, and the loop after it waits until the
  // stub is running.
  const int port = stub.bind_to_any_port("127.0.0.1");
  std::thread t([&] { stub.listen_after_bind(); });
  while (!stub.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    // The block ends the server process before the stub is stopped, so no call finds the endpoint
    // gone.
    ServerProc server("tolvan_thought_mcp",
                      data.env("TOLVAN_THOUGHT_CONTEXT_JSON",
                               {{"scope", Json::object()},
                                {"vectorEndpoint", {{"baseUrl", "http://127.0.0.1:" + std::to_string(port)}}}}));
    drive(state, server,
          request("tools/call", {{"name", "vector_search_book"}, {"arguments", {{"bookId", "book1"}, {"query", "q"}, {"k", 12}}}}),
          "\"ready\":true");
  }
  // stop() makes listen_after_bind return, without which join would hang. drive also returns
  // normally after a failed check, so both lines are reached; destroying a joinable thread would
  // terminate the program.
  stub.stop();
  t.join();
}
BENCHMARK(BM_McpVectorSearchBook5000x1024)->Unit(benchmark::kMillisecond);

}  // namespace
