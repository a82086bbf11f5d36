/*
 * Runs the search requests: takes parsed argument structs, calls the repository or stage functions
 * and turns their results into JSON text. The index, state and query bodies open a connection for
 * the one call, while the stage bodies pass the application state on to the stage functions.
 * Errors of each step are returned as they came, before any JSON is written, so a caller gets
 * either a complete reply or an error. The two query bodies also choose between the hybrid and the
 * lexical search.
 */
#include "search/commands.hpp"

#include "db/db.hpp"
#include "search/hybrid_query.hpp"
#include "search/repo_index.hpp"
#include "search/repo_query.hpp"
#include "search/stage.hpp"

namespace search::commands {

namespace {

std::string hits_json(const std::vector<SearchHitDto>& hits) {
  core::json::Writer w;
  w.begin_array();
  for (const auto& h : hits) h.write(w);
  w.end_array();
  return w.take();
}

// An empty vector counts as none, so a request with "vector": [] is answered by the lexical
// search. The order of the two tests matters, as an absent vector must not be dereferenced.
bool has_vector(const std::optional<std::vector<float>>& v) { return v && !v->empty(); }

}  // namespace

core::Result<std::string> search_replace_book_index(const core::AppState& state,
                                                    const SearchReplaceBookIndexArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(std::move(conn).error());
  const int64_t now = db::now_ms();
  auto dto = repo::replace_book_index(*conn, args.book_id, args.format, args.index_version, args.chunks, now);
  if (!dto) return core::fail(std::move(dto).error());
  core::json::Writer w;
  dto->write(w);
  return w.take();
}

core::Result<std::string> search_stage_begin(const core::AppState& state, const SearchStageBeginArgs& args) {
  auto id = stage::begin(state, args);
  if (!id) return core::fail(std::move(id).error());
  std::string out;
  // The reply has to be JSON text, so the id is appended as a JSON string instead of being
  // returned raw.
  core::json::append_string(out, *id);
  return out;
}

core::Result<std::string> search_stage_append(const core::AppState& state, const SearchStageAppendArgs& args) {
  if (auto r = stage::append(state, args); !r) return core::fail(r.error());
  return std::string("null");
}

core::Result<std::string> search_stage_commit(const core::AppState& state, const SearchStageCommitArgs& args) {
  auto dto = stage::commit(state, args);
  if (!dto) return core::fail(std::move(dto).error());
  core::json::Writer w;
  dto->write(w);
  return w.take();
}

core::Result<std::string> search_get_index_state(const core::AppState& state, const SearchGetIndexStateArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(std::move(conn).error());
  auto dto = repo::get_index_state(*conn, args.book_id);
  if (!dto) return core::fail(std::move(dto).error());
  // Two kinds of absence are kept apart: a failed read was returned as an error above, while a
  // successful read without a state becomes the JSON value null. The test must come before the
  // dereference below.
  if (!*dto) return std::string("null");
  core::json::Writer w;
  (*dto)->write(w);
  return w.take();
}

core::Result<std::string> search_query_book(const core::AppState& state, const SearchQueryBookArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(std::move(conn).error());
  // The optional limit of the request is resolved once, so both kinds of search get the same
  // number.
  const int64_t limit = repo::book_query_limit(args.limit);
  // The braces build a QueryVector, which refers to the values in args instead of copying them;
  // args outlives the call. It is built only after has_vector has confirmed that the optional
  // holds a value.
  auto hits = has_vector(args.vector)
                  ? repo::hybrid_query_book(*conn, state.vectors_dir, args.book_id, args.query,
                                            {*args.vector, args.embedding_model_id}, limit)
                  : repo::lexical_query_book(*conn, args.book_id, args.query, limit);
  if (!hits) return core::fail(std::move(hits).error());
  return hits_json(*hits);
}

core::Result<std::string> search_query_global(const core::AppState& state, const SearchQueryGlobalArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(std::move(conn).error());
  const int64_t limit = repo::global_query_limit(args.limit);
  // Same choice as for a single book; the vectors folder is needed by the hybrid branch only.
  auto hits = has_vector(args.vector)
                  ? repo::hybrid_query_global(*conn, state.vectors_dir, args.query,
                                              {*args.vector, args.embedding_model_id}, limit)
                  : repo::lexical_query_global(*conn, args.query, limit);
  if (!hits) return core::fail(std::move(hits).error());
  return hits_json(*hits);
}

}  // namespace search::commands
