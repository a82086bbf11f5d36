/*
 * Connects the vector commands to the code that does the work. Each handler parses the payload
 * into its argument record, calls the repository or staging functions, and turns the outcome into
 * reply text or passes the error on. The direct handlers open the database themselves, while the
 * stage handlers hand over the application state. A staged upload needs its begin first, then its
 * appends, then the commit.
 */
#include "commands/modules.hpp"
#include "commands/table.hpp"
#include "core/ids.hpp"
#include "db/db.hpp"
#include "vector/query.hpp"
#include "vector/repo.hpp"
#include "vector/stage.hpp"

namespace commands {
namespace {

std::string state_reply(const vector::VectorIndexStateDto& d) {
  core::json::Writer w;
  d.write(w);
  return w.take();
}

Reply get_index_state(const Payload& p, const Context& ctx) {
  auto args = args_record<vector::VectorGetIndexStateArgs>(p, "vector_get_index_state");
  if (!args) return core::fail(args.error());
  auto conn = db::init_and_open(ctx.state.db_path);
  if (!conn) return core::fail(conn.error());
  auto st = vector::repo::get_index_state(*conn, args->book_id);
  if (!st) return core::fail(st.error());
  // A book without a state row is not an error; the reply is null.
  return *st ? state_reply(**st) : null_reply();
}

Reply replace_book_index(const Payload& p, const Context& ctx) {
  auto args = args_record<vector::VectorReplaceBookIndexArgs>(p, "vector_replace_book_index");
  if (!args) return core::fail(args.error());
  auto conn = db::init_and_open(ctx.state.db_path);
  if (!conn) return core::fail(conn.error());
  // One timestamp serves both the replacement and the failure record.
  const int64_t now = db::now_ms();
  auto done = vector::repo::replace_book_index(*conn, ctx.state.vectors_dir, *args, now);
  // The result of mark_failed is dropped so that the caller gets the error that stopped the
  // replacement, even when recording it fails too.
  if (!done) {
    (void)vector::repo::mark_failed(*conn, args->book_id, args->embedding_model_id, args->dim,
                                    vector::repo::error_record(done.error()), now);
    return core::fail(done.error());
  }
  return state_reply(*done);
}

Reply delete_book_index(const Payload& p, const Context& ctx) {
  auto args = args_record<vector::VectorDeleteBookIndexArgs>(p, "vector_delete_book_index");
  if (!args) return core::fail(args.error());
  // The id is checked before the database is opened, so a refused id leaves rows and files
  // untouched.
  if (!core::is_safe_file_id(args->book_id)) return core::fail("invalid_book_id");
  auto conn = db::init_and_open(ctx.state.db_path);
  if (!conn) return core::fail(conn.error());
  if (auto r = vector::repo::delete_book_index(*conn, ctx.state.vectors_dir, args->book_id, db::now_ms()); !r)
    return core::fail(r.error());
  return null_reply();
}

Reply query_book(const Payload& p, const Context& ctx) {
  auto args = args_record<vector::VectorQueryBookArgs>(p, "vector_query_book");
  if (!args) return core::fail(args.error());
  // An empty query vector is answered with an empty list before the database is opened.
  if (args->vector.empty()) return std::string("[]");
  auto conn = db::init_and_open(ctx.state.db_path);
  if (!conn) return core::fail(conn.error());
  // A missing limit means 20 and a given one is held to 1..60: 0 becomes 1, 100 becomes 60. The
  // later cast to an unsigned type therefore cannot wrap.
  const int64_t k = args->limit ? std::clamp<int64_t>(*args->limit, 1, 60) : 20;
  auto st = vector::repo::get_index_state(*conn, args->book_id);
  if (!st) return core::fail(st.error());
  // A recorded dim of 4 against a query of 3 floats stops here. Without a state row this
  // comparison is skipped and the search itself decides.
  if (*st && static_cast<size_t>((*st)->dim) != args->vector.size()) return core::fail("dim_mismatch");
  auto hits = vector::repo::query_book(*conn, ctx.state.vectors_dir, args->book_id, args->vector,
                                       static_cast<uint64_t>(k), args->chapter_key);
  if (!hits) return core::fail(hits.error());
  core::json::Writer w;
  w.begin_array();
  for (const auto& h : *hits) h.write(w);
  w.end_array();
  return w.take();
}

Reply stage_begin(const Payload& p, const Context& ctx) {
  auto args = args_record<vector::VectorStageBeginArgs>(p, "vector_stage_begin");
  if (!args) return core::fail(args.error());
  if (auto r = vector::stage_begin(ctx.state, *args); !r) return core::fail(r.error());
  return null_reply();
}

Reply stage_append(const Payload& p, const Context& ctx) {
  auto args = args_record<vector::VectorStageAppendArgs>(p, "vector_stage_append");
  if (!args) return core::fail(args.error());
  auto n = vector::stage_append(ctx.state, *args);
  if (!n) return core::fail(n.error());
  // The reply is the bare number of chunks staged so far, or 0 for an empty batch.
  return std::to_string(*n);
}

Reply stage_commit(const Payload& p, const Context& ctx) {
  auto args = args_record<vector::VectorStageCommitArgs>(p, "vector_stage_commit");
  if (!args) return core::fail(args.error());
  auto st = vector::stage_commit(ctx.state, *args);
  if (!st) return core::fail(st.error());
  return state_reply(*st);
}

}  // namespace

// Each name matches the one its handler passes to args_record, so a rename touches both places.
void register_vector_commands(Table& t) {
  t.set("vector_get_index_state", Runs::Pool, get_index_state);
  t.set("vector_replace_book_index", Runs::Pool, replace_book_index);
  t.set("vector_delete_book_index", Runs::Pool, delete_book_index);
  t.set("vector_query_book", Runs::Pool, query_book);
  t.set("vector_stage_begin", Runs::Pool, stage_begin);
  t.set("vector_stage_append", Runs::Pool, stage_append);
  t.set("vector_stage_commit", Runs::Pool, stage_commit);
}

}  // namespace commands
