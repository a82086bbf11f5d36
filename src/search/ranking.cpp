/*
 * Supplies a SQL scoring function to SQLite's FTS5 and caches the costly part of its work, the
 * number of rows holding each phrase. prepare_ranking registers the function once per connection
 * and afterwards only swaps the MATCH text, so it has to run before the query that uses the
 * function. On the first row scored, bm25 builds per-query data from the cached or freshly counted
 * numbers; later rows of that query reuse it. The mutex-guarded registry holds borrowed
 * per-connection pointers, which the engine owns, and counts that connections to the same database
 * file share.
 */
#include "search/ranking.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace search::repo {

namespace {

// The engine's interface for functions over full-text rows (from its
// header, which the distribution does not install).
extern "C" {
struct Fts5Context;
struct Fts5PhraseIter {
  const unsigned char* a;
  const unsigned char* b;
};
// Calls go through these pointers by position, so the order and signatures of the members must
// match the engine's own struct; a member left out or moved would make every later call land on
// the wrong function.
struct Fts5ExtensionApi {
  int iVersion;
  void* (*xUserData)(Fts5Context*);
  int (*xColumnCount)(Fts5Context*);
  int (*xRowCount)(Fts5Context*, sqlite3_int64* pnRow);
  int (*xColumnTotalSize)(Fts5Context*, int iCol, sqlite3_int64* pnToken);
  int (*xTokenize)(Fts5Context*, const char* pText, int nText, void* pCtx,
                   int (*xToken)(void*, int, const char*, int, int, int));
  int (*xPhraseCount)(Fts5Context*);
  int (*xPhraseSize)(Fts5Context*, int iPhrase);
  int (*xInstCount)(Fts5Context*, int* pnInst);
  int (*xInst)(Fts5Context*, int iIdx, int* piPhrase, int* piCol, int* piOff);
  sqlite3_int64 (*xRowid)(Fts5Context*);
  int (*xColumnText)(Fts5Context*, int iCol, const char** pz, int* pn);
  int (*xColumnSize)(Fts5Context*, int iCol, int* pnToken);
  int (*xQueryPhrase)(Fts5Context*, int iPhrase, void* pUserData,
                      int (*)(const Fts5ExtensionApi*, Fts5Context*, void*));
  int (*xSetAuxdata)(Fts5Context*, void* pAux, void (*xDelete)(void*));
  void* (*xGetAuxdata)(Fts5Context*, int bClear);
  // Later members are not used here.
};
using fts5_extension_function = void (*)(const Fts5ExtensionApi*, Fts5Context*, sqlite3_context*, int,
                                         sqlite3_value**);
struct fts5_api {
  int iVersion;
  int (*xCreateTokenizer)(fts5_api*, const char*, void*, void*, void (*)(void*));
  int (*xFindTokenizer)(fts5_api*, const char*, void**, void*);
  int (*xCreateFunction)(fts5_api*, const char* zName, void* pUserData, fts5_extension_function xFunction,
                         void (*xDestroy)(void*));
};
}

// What a connection's rank function needs besides the engine's interface:
// the MATCH text of the query about to run, which names its phrases.
struct ConnectionRanking {
  // The registry key under which the destroy callback finds this object's entry.
  sqlite3* db = nullptr;
  // Overwritten by prepare_ranking before each query. While it is empty, counts are neither looked
  // up nor kept.
  std::string match;
};

// Kept counts: per database file, the index state they were counted in and,
// per MATCH text, the number of chunks holding each phrase.
struct KeptCounts {
  // Raw bytes of the structure record; when they differ from the current ones, the whole map below
  // is out of date.
  std::string index_state;
  std::unordered_map<std::string, std::vector<sqlite3_int64>> by_match;
};
// Bounds the memory per database file: the store that finds 1024 texts kept empties the map first
// instead of choosing one to evict.
constexpr size_t kMaxKeptMatches = 1024;

struct Registry {
  // Guards both maps. It is not recursive, so no function that takes it may be called while it is
  // held.
  std::mutex mu;
  std::unordered_map<sqlite3*, ConnectionRanking*> connections;
  std::unordered_map<std::string, KeptCounts> counts;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Called by the engine when it drops the function. The entry is erased only if it still points to
// this object, because a newer connection may have been given the same handle address.
void destroy_connection_ranking(void* p) {
  auto* c = static_cast<ConnectionRanking*>(p);
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.connections.find(c->db);
    if (it != r.connections.end() && it->second == c) r.connections.erase(it);
  }
  delete c;
}

// The index's structure record: every write to the index (a new segment, a
// merge, a deletion) changes it, so equal records mean equal content.
bool read_index_state(sqlite3* db, std::string& out) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT block FROM search_chunks_fts_data WHERE id = 10", -1, &st, nullptr) != SQLITE_OK)
    return false;
  bool ok = false;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const void* p = sqlite3_column_blob(st, 0);
    const int n = sqlite3_column_bytes(st, 0);
    // The blob pointer dies with the statement, so the bytes are copied before the finalize.
    out.assign(static_cast<const char*>(p), static_cast<size_t>(n));
    ok = true;
  }
  sqlite3_finalize(st);
  return ok;
}

// xQueryPhrase calls this once per row that holds the phrase, so a row with five occurrences still
// adds 1. Any result other than SQLITE_OK would stop the count early.
int count_row(const Fts5ExtensionApi*, Fts5Context*, void* user) {
  ++*static_cast<sqlite3_int64*>(user);
  return SQLITE_OK;
}

// Per query: the inverse document frequency of each phrase and the average
// row length, as the engine's bm25 computes them.
struct QueryData {
  std::vector<double> idf;
  // Scratch space for the row being scored, kept here so that it is not allocated again for each
  // row.
  std::vector<double> freq;
  double avgdl = 0;
};

// Fills `hits` with one row count per phrase, from the cache when the index state, the MATCH text
// and the number of phrases all agree, otherwise by walking the index once per phrase.
int phrase_counts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, const ConnectionRanking& conn,
                  int phrases, std::vector<sqlite3_int64>& hits) {
  std::string state;
  // Read before counting, so that the counts are filed under the state they were made in. If the
  // record can't be read, the query is still ranked, but its counts are not kept.
  const bool keep = !conn.match.empty() && read_index_state(db, state);
  const char* file = sqlite3_db_filename(db, "main");
  // An in-memory or temporary database has no file name to share counts under, so it counts anew
  // for every query.
  const std::string file_key = file != nullptr ? file : "";
  if (keep && !file_key.empty()) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    KeptCounts& kept = r.counts[file_key];
    if (kept.index_state == state) {
      auto it = kept.by_match.find(conn.match);
      if (it != kept.by_match.end() && static_cast<int>(it->second.size()) == phrases) {
        hits = it->second;
        return SQLITE_OK;
      }
    }
  }
  // The lock is not held while counting. Two threads may both count the same text, and the later
  // one simply stores its result over the other's.
  hits.assign(static_cast<size_t>(phrases), 0);
  for (int i = 0; i < phrases; ++i) {
    if (int rc = api->xQueryPhrase(fts, i, &hits[static_cast<size_t>(i)], count_row); rc != SQLITE_OK) return rc;
  }
  if (keep && !file_key.empty()) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    KeptCounts& kept = r.counts[file_key];
    if (kept.index_state != state) {
      kept.index_state = std::move(state);
      kept.by_match.clear();
    }
    if (kept.by_match.size() >= kMaxKeptMatches) kept.by_match.clear();
    kept.by_match[conn.match] = hits;
  }
  return SQLITE_OK;
}

int query_data(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, QueryData** out) {
  // The 0 leaves the data attached, so the later rows of this query find it again and skip the
  // counting.
  auto* data = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
  if (data != nullptr) {
    *out = data;
    return SQLITE_OK;
  }
  auto* conn = static_cast<ConnectionRanking*>(api->xUserData(fts));
  const int phrases = api->xPhraseCount(fts);
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
  // Column -1 asks for the tokens of all columns together, matching the row length that bm25 reads
  // with -1.
  if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
  std::vector<sqlite3_int64> hits;
  if (int rc = phrase_counts(api, fts, sqlite3_context_db_handle(ctx), *conn, phrases, hits); rc != SQLITE_OK)
    return rc;
  auto owned = std::make_unique<QueryData>();
  owned->avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  owned->idf.resize(static_cast<size_t>(phrases));
  owned->freq.resize(static_cast<size_t>(phrases));
  for (int i = 0; i < phrases; ++i) {
    const sqlite3_int64 n = hits[static_cast<size_t>(i)];
    // The standard formula; a phrase in more than half of the rows would get
    // a negative weight, so it gets a tiny positive one instead.
    double idf = std::log((static_cast<double>(rows - n) + 0.5) / (static_cast<double>(n) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    owned->idf[static_cast<size_t>(i)] = idf;
  }
  // Ownership is given up before the call because the engine runs the deleter even when
  // xSetAuxdata fails; a unique_ptr still holding the data would free it twice.
  data = owned.release();
  if (int rc = api->xSetAuxdata(fts, data, [](void* p) { delete static_cast<QueryData*>(p); }); rc != SQLITE_OK)
    return rc;  // the engine has freed it
  *out = data;
  return SQLITE_OK;
}

// Scores the current row. Each step runs only while rc is SQLITE_OK, and a failure is reported as
// the SQL function's error instead of a score.
void bm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  QueryData* data = nullptr;
  int rc = query_data(api, fts, ctx, &data);
  int insts = 0;
  if (rc == SQLITE_OK) {
    // The data outlives the row, so the occurrences of the previous row have to be cleared first.
    std::fill(data->freq.begin(), data->freq.end(), 0.0);
    rc = api->xInstCount(fts, &insts);
  }
  for (int i = 0; rc == SQLITE_OK && i < insts; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) data->freq[static_cast<size_t>(phrase)] += 1.0;
  }
  double length = 0.0;
  if (rc == SQLITE_OK) {
    int tokens = 0;
    rc = api->xColumnSize(fts, -1, &tokens);
    length = static_cast<double>(tokens);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  double score = 0.0;
  for (size_t i = 0; i < data->idf.size(); ++i) {
    const double f = data->freq[i];
    // For idf 4.55, two occurrences and a row of average length this adds 4.55 * (2 * 2.2) / (2 +
    // 1.2), about 6.25. At twice the average length the divisor grows to 4.1 and the share falls
    // to about 4.88.
    score += data->idf[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / data->avgdl)));
  }
  // Negated so that an ascending ORDER BY puts the best row first.
  sqlite3_result_double(ctx, -1.0 * score);
}

core::Result<fts5_api*> fts5_api_of(core::sql::Connection& conn) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn.raw(), "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK)
    return core::fail(conn.last_error());
  // FTS5 hands out its interface by writing through a pointer bound under exactly this type name.
  // The step's result needs no check, since `api` stays null unless it was written.
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (api == nullptr || api->iVersion < 2) return core::fail("the full-text engine offers no function interface");
  return api;
}

}  // namespace

core::Status prepare_ranking(core::sql::Connection& conn, const std::string& match) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mu);
    auto it = r.connections.find(conn.raw());
    if (it != r.connections.end()) {
      // The engine holds this same object as the function's user data, so changing the text here
      // is enough for the next query.
      it->second->match = match;
      return {};
    }
  }
  auto api = fts5_api_of(conn);
  if (!api) return core::fail(std::move(api).error());
  auto* ranking = new ConnectionRanking{conn.raw(), match};
  // The engine owns it from here and destroys it with the connection.
  if ((*api)->xCreateFunction(*api, kRankFunction, ranking, bm25, destroy_connection_ranking) != SQLITE_OK) {
    delete ranking;
    return core::fail(conn.last_error());
  }
  std::lock_guard lock(r.mu);
  // Entered only after registration succeeded, so a failed call leaves no entry and the next call
  // tries again.
  r.connections[conn.raw()] = ranking;
  return {};
}

void forget_ranking_counts() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  // Connections stay registered; only the counts go, and the next query counts its phrases again.
  r.counts.clear();
}

}  // namespace search::repo
