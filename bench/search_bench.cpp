// Full-text index and query costs on synthetic books: indexing throughput
// (Latin, Chinese, mixed chunks of ~500 characters), replacing one book in
// a large library, and book / library query latency as the library grows
// (a book query reads only the book's run of rowids; the reference filters
// every match of the library by book id); the hybrid book and library
// queries over 20 books with ready vector indexes; the book query through
// the development server, as a browser sends it.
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
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "core/app_state.hpp"
#include "db/db.hpp"
#include "program/table.hpp"
#include "search/hybrid_query.hpp"
#include "search/match_query.hpp"
#include "scratch.hpp"
#include "search/repo_index.hpp"
#include "search/repo_query.hpp"
#include "search/rowid_range.hpp"
#include "search/segmenter.hpp"
#include "vector/repo.hpp"

namespace {

using search::SearchChunkInput;

std::filesystem::path fresh_dir(const char* name) { return bench::scratch_dir(name); }

// Deterministic synthetic text. Latin words follow a skewed distribution
// over a 4,000-word vocabulary; Chinese text draws from common words and
// single characters, with punctuation.
class TextGen {
 public:
  explicit TextGen(uint32_t seed) : rng_(seed) {
    std::uniform_int_distribution<int> len(3, 9), letter(0, 25);
    for (int i = 0; i < 4000; ++i) {
      std::string w;
      for (int n = len(rng_); n > 0; --n) w.push_back(static_cast<char>('a' + letter(rng_)));
      vocab_.push_back(w);
    }
    vocab_[0] = "the";
    vocab_[1] = "whale";
    vocab_[40] = "harbour";
  }

  std::string latin(size_t chars) {
    std::string s;
    while (s.size() < chars) {
      if (!s.empty()) s.push_back(' ');
      s += vocab_[skewed(vocab_.size())];
    }
    return s;
  }

  std::string chinese(size_t chars) {
    static const std::vector<std::string> words = {
        "我们", "今天", "北京", "大学", "图书馆", "读书", "学习", "时间", "问题", "世界", "中国", "历史",
        "文化", "社会", "经济", "发展", "人民", "生活", "工作", "朋友", "老师", "学生", "城市", "国家",
        "自然", "科学", "技术", "语言", "文学", "小说", "故事", "作者", "读者", "思想", "哲学", "艺术",
        "音乐", "电影", "新闻", "天气", "春天", "秋天", "山水", "海洋", "鲸鱼", "港口", "河流", "森林"};
    static const std::vector<std::string> singles = {"的", "了", "在", "是", "有", "和", "也", "就", "都", "很"};
    static const std::vector<std::string> punct = {"，", "。", "、", "；"};
    std::string s;
    size_t n = 0;
    std::uniform_int_distribution<int> pick(0, 9);
    while (n < chars) {
      int r = pick(rng_);
      const std::string& w = r < 6   ? words[skewed(words.size())]
                             : r < 9 ? singles[skewed(singles.size())]
                                     : punct[skewed(punct.size())];
      s += w;
      n += w.size() / 3;
    }
    return s;
  }

  std::string mixed(size_t chars) { return chinese(chars / 2) + " " + latin(chars / 2); }

 private:
  size_t skewed(size_t n) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    return std::min(n - 1, static_cast<size_t>(static_cast<double>(n) * u * u * u));
  }
  std::mt19937 rng_;
  std::vector<std::string> vocab_;
};

enum Kind { kLatin = 0, kChinese = 1, kMixed = 2 };

std::vector<SearchChunkInput> make_chunks(TextGen& gen, Kind kind, size_t count) {
  std::vector<SearchChunkInput> chunks(count);
  for (size_t i = 0; i < count; ++i) {
    chunks[i].chapter_key = "ch" + std::to_string(i / 50);
    chunks[i].cfi = "/6/" + std::to_string(2 * i + 2);
    chunks[i].text = kind == kLatin ? gen.latin(500) : kind == kChinese ? gen.chinese(500) : gen.mixed(500);
  }
  return chunks;
}

// range(0): the kind of text; range(1): 0 indexes a new book each time
// (the first indexing of a book), 1 replaces the same book again (the old
// rows are deleted first, which re-tokenizes them).
void BM_FtsIndexing(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const bool replace = state.range(1) == 1;
  const auto dir = fresh_dir("zinth-bench-fts-index");
  const auto path = dir / "tolvan.sqlite3";
  if (!db::init(path)) std::abort();
  auto conn = db::open_connection(path);
  if (!conn) std::abort();
  TextGen gen(7);
  const auto chunks = make_chunks(gen, kind, 2000);
  int n = 0;
  for (auto _ : state) {
    const std::string book = replace ? "book" : "book" + std::to_string(n++);
    auto r = search::repo::replace_book_index(*conn, book, "epub", 1, chunks, 1);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chunks.size()));
  state.SetLabel(std::string(kind == kLatin ? "latin" : kind == kChinese ? "chinese" : "mixed") +
                 (replace ? " replace" : " new book"));
  conn = db::Connection();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FtsIndexing)
    ->ArgsProduct({{kLatin, kChinese, kMixed}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Segmentation alone, per ~500-character Chinese chunk.
void BM_SegmentHan(benchmark::State& state) {
  TextGen gen(5);
  const auto chunks = make_chunks(gen, kChinese, 200);
  size_t i = 0;
  for (auto _ : state) {
    auto r = search::repo::segment_han(chunks[i++ % chunks.size()].text);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegmentHan);

// A library of `total` chunks in books of 500 chunks, every fourth book
// Chinese, the rest Latin. Built once per size and kept for the process.
struct LibraryFixture {
  std::filesystem::path dir;
  core::AppState state;
  size_t books = 0;
};

const LibraryFixture& library(size_t total) {
  static std::map<size_t, LibraryFixture> cache;
  auto it = cache.find(total);
  if (it != cache.end()) return it->second;
  LibraryFixture f;
  f.dir = fresh_dir("zinth-bench-fts-library");
  f.state = core::AppState::from_app_data_dir(f.dir);
  std::filesystem::create_directories(f.state.vectors_dir);
  if (!db::init(f.state.db_path)) std::abort();
  auto conn = db::open_connection(f.state.db_path);
  if (!conn) std::abort();
  TextGen gen(11);
  f.books = total / 500;
  for (size_t b = 0; b < f.books; ++b) {
    const std::string id = "book" + std::to_string(b);
    auto st = conn->prepare(
        "INSERT INTO books (id, title, format, rel_path, size, created_at, updated_at) VALUES (?1, ?2, 'epub', ?3, 0, 1, 1)");
    if (!st) std::abort();
    st->bind(1, id).bind(2, "Title " + id).bind(3, "books/" + id);
    if (!st->run()) std::abort();
    auto chunks = make_chunks(gen, b % 4 == 3 ? kChinese : kLatin, 500);
    if (!search::repo::replace_book_index(*conn, id, "epub", 1, chunks, 1)) std::abort();
  }
  return cache.emplace(total, std::move(f)).first->second;
}

// The same library with the full-text table as earlier programs made it,
// without the one- and two-character prefix indexes (same rows and rowids).
const LibraryFixture& library_without_prefix_indexes(size_t total) {
  static std::map<size_t, LibraryFixture> cache;
  auto it = cache.find(total);
  if (it != cache.end()) return it->second;
  const LibraryFixture& with = library(total);
  LibraryFixture f;
  f.dir = fresh_dir("zinth-bench-fts-library-old");
  f.state = core::AppState::from_app_data_dir(f.dir);
  f.books = with.books;
  std::filesystem::create_directories(f.state.library_dir);
  auto conn = db::open_connection(with.state.db_path);
  if (!conn) std::abort();
  auto into = conn->prepare("VACUUM INTO ?1");
  if (!into) std::abort();
  into->bind(1, f.state.db_path.string());
  if (!into->run()) std::abort();
  auto old = db::open_connection(f.state.db_path);
  if (!old) std::abort();
  for (const char* sql :
       {"CREATE VIRTUAL TABLE old_fts USING fts5(book_id UNINDEXED, format UNINDEXED, chapter_key UNINDEXED, "
        "chapter_title UNINDEXED, cfi UNINDEXED, page UNINDEXED, text, tokenize = 'unicode61')",
        "INSERT INTO old_fts (rowid, book_id, format, chapter_key, chapter_title, cfi, page, text) "
        "SELECT rowid, book_id, format, chapter_key, chapter_title, cfi, page, text FROM search_chunks_fts",
        "DROP TABLE search_chunks_fts", "ALTER TABLE old_fts RENAME TO search_chunks_fts"}) {
    if (!old->exec(sql)) std::abort();
  }
  return cache.emplace(total, std::move(f)).first->second;
}

void report_percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

// The book query within the rowid range as it was, with the engine's own
// bm25 (which counts each phrase over the whole library on every query).
constexpr const char* kEngineBm25RangeSql =
    "SELECT b.id, b.title, b.author, search_chunks_fts.format, search_chunks_fts.chapter_key, "
    "search_chunks_fts.chapter_title, search_chunks_fts.cfi, search_chunks_fts.page, "
    "snippet(search_chunks_fts, 6, '<mark>', '</mark>', '\xE2\x80\xA6', 10) AS snippet, "
    "search_chunks_fts.rank AS rank, search_chunks_fts.text "
    "FROM search_chunks_fts JOIN books b ON b.id = search_chunks_fts.book_id "
    "WHERE b.deleted_at IS NULL AND search_chunks_fts.book_id = ?2 AND search_chunks_fts MATCH ?1 "
    "AND search_chunks_fts.rank MATCH 'bm25()' AND search_chunks_fts.rowid BETWEEN ?4 AND ?5 "
    "ORDER BY search_chunks_fts.rank LIMIT ?3";

// Book query on an open connection. range(0): chunks in the library;
// range(1): 0 a frequent Latin word, 1 a mid-frequency Latin word, 2 a
// Chinese word (in a Chinese book); range(2): 0 the query within the book's
// rowid range, 1 the reference that filters every match by book id, 2 the
// reference within the range ranked by the engine's bm25 (the former query),
// 3 the query within the range on a table without the prefix indexes (the
// former table; same hits).
void BM_BookQuery(benchmark::State& state) {
  const bool old_table = state.range(2) == 3;
  const auto& lib = old_table ? library_without_prefix_indexes(static_cast<size_t>(state.range(0)))
                              : library(static_cast<size_t>(state.range(0)));
  auto conn = db::open_connection(lib.state.db_path);
  if (!conn) std::abort();
  const int which = static_cast<int>(state.range(1));
  const std::string book = which == 2 ? "book3" : "book1";
  const char* query = which == 0 ? "the" : which == 1 ? "harbour" : "鲸鱼";
  const bool by_id = state.range(2) == 1;
  const bool engine_bm25 = state.range(2) == 2;
  auto range = search::repo::book_rowid_range(*conn, book);
  if (!range || !*range) std::abort();
  auto match = search::repo::build_match_query(query);
  if (!match) std::abort();
  std::vector<double> ms;
  size_t hits = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = by_id         ? search::repo::lexical_query_book_by_id(*conn, book, query, 50)
             : engine_bm25 ? search::repo::run_hit_query(*conn, kEngineBm25RangeSql, *match, book, 50, *range)
                           : search::repo::lexical_query_book(*conn, book, query, 50);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().c_str());
    else hits = r->size();
  }
  report_percentiles(state, ms);
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(std::string(query) + (by_id         ? " by id (reference)"
                                       : engine_bm25 ? " in range, engine bm25 (reference)"
                                       : old_table   ? " in range, no prefix indexes (reference)"
                                                     : " in range"));
}
BENCHMARK(BM_BookQuery)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// Where a Chinese prefix query spends its time inside one book's rowid
// range. range(1): 0 the matching rows only (the prefix is expanded over
// the whole index), 1 the 50 best by bm25 (its document count expands the
// prefix over the whole library once more), 2 those 50 with their snippets
// (each snippet tokenizes its chunk twice), i.e. the book query's cost.
void BM_BookQueryChineseParts(benchmark::State& state) {
  const auto& lib = library(static_cast<size_t>(state.range(0)));
  auto conn = db::open_connection(lib.state.db_path);
  if (!conn) std::abort();
  auto range = search::repo::book_rowid_range(*conn, "book3");
  if (!range || !*range) std::abort();
  const int part = static_cast<int>(state.range(1));
  const char* sql =
      part == 0 ? "SELECT rowid FROM search_chunks_fts WHERE search_chunks_fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3"
      : part == 1
          ? "SELECT rowid FROM search_chunks_fts WHERE search_chunks_fts MATCH ?1 AND rank MATCH 'bm25()' "
            "AND rowid BETWEEN ?2 AND ?3 ORDER BY rank LIMIT 50"
          : "SELECT rowid, snippet(search_chunks_fts, 6, '<mark>', '</mark>', '\xE2\x80\xA6', 10) "
            "FROM search_chunks_fts WHERE search_chunks_fts MATCH ?1 AND rank MATCH 'bm25()' "
            "AND rowid BETWEEN ?2 AND ?3 ORDER BY rank LIMIT 50";
  std::vector<double> ms;
  size_t rows = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto st = conn->prepare(sql);
    if (!st) return state.SkipWithError(st.error().c_str());
    st->bind(1, "\xE9\xB2\xB8\xE9\xB1\xBC*").bind(2, (*range)->first).bind(3, (*range)->last);
    rows = 0;
    while (true) {
      auto row = st->step();
      if (!row) return state.SkipWithError(row.error().c_str());
      if (!*row) break;
      ++rows;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  report_percentiles(state, ms);
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(part == 0 ? "matching rows" : part == 1 ? "50 ranked" : "50 ranked with snippets");
}
BENCHMARK(BM_BookQueryChineseParts)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The whole command: argument record, database initialisation, connection,
// query and reply text. range(1): 0 a connection opened and initialised per
// call (a one-call process), 1 the kept connections of a long-lived process.
void BM_BookQueryCommand(benchmark::State& state) {
  const auto& lib = library(static_cast<size_t>(state.range(0)));
  std::optional<db::ConnectionPool> pool;
  if (state.range(1) == 1) pool.emplace();
  const auto table = program::build_table();
  commands::Context ctx;
  ctx.state = lib.state;
  commands::Payload p;
  p.value = {{"args", {{"bookId", "book1"}, {"query", "harbour"}}}};
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = commands::call(table, "search_query_book", p, ctx);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().c_str());
  }
  report_percentiles(state, ms);
  state.SetLabel(pool ? "kept connections" : "connection per call");
}
BENCHMARK(BM_BookQueryCommand)
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// zinth_devserver on a data folder, until the object ends (SIGTERM).
class DevServer {
 public:
  explicit DevServer(const std::filesystem::path& data_dir) : ui_(fresh_dir("zinth-bench-devserver-ui")) {
    std::FILE* index = std::fopen((ui_ / "index.html").c_str(), "w");
    if (index != nullptr) std::fclose(index);
    int out[2];
    if (::pipe(out) != 0) return;
    const std::string bin = std::string(ZINTH_BENCH_BIN_DIR) + "/zinth_devserver";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(bin.c_str(), bin.c_str(), "--data-dir", data_dir.c_str(), "--ui", ui_.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    ::close(out[0]);
    const auto port_at = line.find("127.0.0.1:");
    const auto token_at = line.find("token=");
    if (port_at == std::string::npos || token_at == std::string::npos) return;
    port_ = std::atoi(line.c_str() + port_at + 10);
    token_ = line.substr(token_at + 6);
  }
  ~DevServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  std::filesystem::path ui_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

// The book query as the front end sends it in a browser: over HTTP to the
// development server, one kept-alive connection, the whole command each
// time. range(0): chunks in the library.
void BM_BookQueryDevServer(benchmark::State& state) {
  const auto& lib = library(static_cast<size_t>(state.range(0)));
  DevServer server(lib.dir);
  if (server.port() == 0) return state.SkipWithError("zinth_devserver did not start");
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  // As a browser does: otherwise the request's body waits for the
  // acknowledgement of its headers, a 40 ms stall on every call.
  client.set_tcp_nodelay(true);
  const httplib::Headers headers = {{"X-Zinth-Token", server.token()}};
  const std::string body = R"({"args":{"bookId":"book1","query":"harbour"}})";
  std::vector<double> ms;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = client.Post("/ipc/search_query_book", headers, body, "application/json");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r || r->status != 200) return state.SkipWithError("the query was not answered");
    bytes = r->body.size();
  }
  report_percentiles(state, ms);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BookQueryDevServer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GlobalQuery(benchmark::State& state) {
  const auto& lib = library(static_cast<size_t>(state.range(0)));
  auto conn = db::open_connection(lib.state.db_path);
  if (!conn) std::abort();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = search::repo::lexical_query_global(*conn, "harbour", 30);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().c_str());
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_GlobalQuery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Replacing one 500-chunk book inside a large library: the book's old rows
// are deleted within its recorded rowid range.
void BM_ReplaceBookInLibrary(benchmark::State& state) {
  const auto& lib = library(static_cast<size_t>(state.range(0)));
  auto conn = db::open_connection(lib.state.db_path);
  if (!conn) std::abort();
  TextGen gen(3);
  const auto chunks = make_chunks(gen, kLatin, 500);
  for (auto _ : state) {
    auto r = search::repo::replace_book_index(*conn, "book2", "epub", 1, chunks, 1);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chunks.size()));
}
BENCHMARK(BM_ReplaceBookInLibrary)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// ---- hybrid ranking ----

// 20 books with a full-text index and a ready vector index each (1,000
// chunks, dimension 1024), built once.
const core::AppState& hybrid_library() {
  static const core::AppState state = [] {
    const auto dir = fresh_dir("zinth-bench-hybrid");
    auto s = core::AppState::from_app_data_dir(dir);
    std::filesystem::create_directories(s.vectors_dir);
    if (!db::init(s.db_path)) std::abort();
    auto conn = db::open_connection(s.db_path);
    if (!conn) std::abort();
    TextGen gen(13);
    std::mt19937 rng(17);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (int b = 0; b < 20; ++b) {
      const std::string id = "book" + std::to_string(b);
      auto st = conn->prepare(
          "INSERT INTO books (id, title, format, rel_path, size, created_at, updated_at) VALUES (?1, ?2, 'epub', ?3, 0, 1, 1)");
      if (!st) std::abort();
      st->bind(1, id).bind(2, "Title " + id).bind(3, "books/" + id);
      if (!st->run()) std::abort();
      auto chunks = make_chunks(gen, b % 4 == 3 ? kChinese : kLatin, 1000);
      if (!search::repo::replace_book_index(*conn, id, "epub", 1, chunks, 1)) std::abort();
      vector::VectorReplaceBookIndexArgs args;
      args.book_id = id;
      args.embedding_model_id = "bench";
      args.dim = 1024;
      for (size_t i = 0; i < chunks.size(); ++i) {
        vector::VectorChunkInput c;
        c.cfi = chunks[i].cfi;
        c.chapter_key = chunks[i].chapter_key;
        c.text = chunks[i].text;
        c.text_hash = std::to_string(i);
        c.vector.resize(1024);
        for (auto& x : c.vector) x = normal(rng);
        args.chunks.push_back(std::move(c));
      }
      auto r = vector::repo::replace_book_index(*conn, s.vectors_dir, args, 1000 + b);
      if (!r) {
        fprintf(stderr, "vector index: %s\n", r.error().c_str());
        std::abort();
      }
    }
    return s;
  }();
  return state;
}

// range(0): 0 a word found in every book (candidates from the lexical hits),
// 1 a word found nowhere (the 20 most recently updated ready indexes).
void BM_HybridLibraryQuery(benchmark::State& state) {
  const auto& lib = hybrid_library();
  auto conn = db::open_connection(lib.db_path);
  if (!conn) std::abort();
  std::mt19937 rng(19);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> q(1024);
  for (auto& x : q) x = normal(rng);
  const char* query = state.range(0) == 0 ? "the" : "zzzznotaword";
  std::vector<double> ms;
  size_t hits = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = search::repo::hybrid_query_global(*conn, lib.vectors_dir, query, {q}, 30);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().c_str());
    else hits = r->size();
  }
  report_percentiles(state, ms);
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(query);
}
BENCHMARK(BM_HybridLibraryQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_HybridBookQuery(benchmark::State& state) {
  const auto& lib = hybrid_library();
  auto conn = db::open_connection(lib.db_path);
  if (!conn) std::abort();
  std::mt19937 rng(23);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> q(1024);
  for (auto& x : q) x = normal(rng);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = search::repo::hybrid_query_book(*conn, lib.vectors_dir, "book1", "harbour", {q}, 50);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().c_str());
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_HybridBookQuery)->Unit(benchmark::kMillisecond)->MinTime(1.0);
