/*
 * Runs the chat session commands against the database: each opens a connection from the state's
 * path, tidies its arguments where needed and makes its repo calls. A failed open is returned
 * before anything else is tried. Ids for new sessions and the current time are produced here and
 * passed down, so the repo functions receive them as plain values. Reading one session takes two
 * queries, whose results are joined in a SessionDetail that writes itself as JSON.
 */
#include "ai_chat/commands.hpp"

#include "ai_chat/repo.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "db/db.hpp"

namespace ai_chat::commands {

namespace {

// Used by session creation when the engine is absent or blank.
constexpr const char* kDefaultEngine = "zinth";
constexpr int64_t kDefaultListLimit = 60;

// A book id as given, trimmed; none when absent or blank.
std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  // Absent and blank are folded into one case, so " " as a book id acts as if none was given, both
  // on creating and on listing.
  if (!v) return std::nullopt;
  auto trimmed = core::text::trim_white_space(*v);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// The size is an estimate to spare the writer regrowth, not a limit. A turn with a 1000-byte
// payload and two 36-byte ids adds 1000 + 72 + 64 = 1136.
void SessionDetail::write(core::json::Writer& w) const {
  size_t size = 512;
  for (const auto& t : turns) size += t.payload_json.size() + t.id.size() + t.session_id.size() + 64;
  w.reserve(size);
  w.begin_object();
  w.key("session");
  write_session_dto(w, session);
  w.key("turns").begin_array();
  for (const auto& t : turns) t.write(w);
  w.end_array();
  w.end_object();
}

// The title is stored as given, without trimming, and is empty when absent; engine and book id are
// trimmed.
core::Result<DbAiChatSessionRecord> ai_chat_create_session(const core::AppState& state,
                                                           const AiChatCreateSessionArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  const std::string id = core::new_uuid_v4();
  const int64_t now = db::now_ms();
  std::string engine = kDefaultEngine;
  if (args.engine) {
    auto trimmed = core::text::trim_white_space(*args.engine);
    // A blank engine leaves the default in place.
    if (!trimmed.empty()) engine = std::string(trimmed);
  }
  return repo::create_session(*conn, id, args.kind, engine, args.title.value_or(""), now, non_blank(args.book_id));
}

core::Result<std::vector<DbAiChatSessionRecord>> ai_chat_list_sessions(const core::AppState& state,
                                                                       const AiChatListSessionsArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  std::optional<std::string> filter;
  if (args.query) {
    auto trimmed = core::text::trim_white_space(*args.query);
    // A blank query sets no filter, so clearing a search box lists as if no query was sent.
    if (!trimmed.empty()) filter = std::string(trimmed);
  }
  return repo::list_sessions(*conn, args.kind, filter, args.limit.value_or(kDefaultListLimit), non_blank(args.book_id));
}

core::Result<SessionDetail> ai_chat_get_session(const core::AppState& state, const AiChatGetSessionArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  auto session = repo::get_session(*conn, args.session_id);
  if (!session) return core::fail(session.error());
  // Two layers are told apart: a failed query was returned above, while a query that worked but
  // found no row is "not_found".
  if (!*session) return core::fail("not_found");
  auto turns = repo::list_turns(*conn, args.session_id);
  if (!turns) return core::fail(turns.error());
  // The record is moved out, so session must not be read after this.
  SessionDetail detail{std::move(**session), {}};
  detail.turns.reserve(turns->size());
  for (auto& t : *turns) {
    auto dto = turn_record_to_dto(std::move(t));
    // One turn whose stored payload can't be parsed fails the whole call; no partial list is
    // returned.
    if (!dto) return core::fail(dto.error());
    detail.turns.push_back(std::move(*dto));
  }
  return detail;
}

core::Status ai_chat_touch_session(const core::AppState& state, const AiChatTouchSessionArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  return repo::touch_session(*conn, args.session_id, db::now_ms());
}

core::Status ai_chat_set_session_title(const core::AppState& state, const AiChatSetSessionTitleArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  return repo::set_session_title(*conn, args.session_id, args.title, db::now_ms());
}

// The engine is passed on as given; the trimming and default of session creation don't apply here.
core::Status ai_chat_set_session_engine(const core::AppState& state, const AiChatSetSessionEngineArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  return repo::set_session_engine(*conn, args.session_id, args.engine, db::now_ms());
}

// The summary and the id of the last turn it covers go down in one call, so they are handed over
// as a pair.
core::Status ai_chat_set_session_summary(const core::AppState& state, const AiChatSetSessionSummaryArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  return repo::set_session_summary(*conn, args.session_id, args.summary, args.last_compacted_turn_id, db::now_ms());
}

// created_at comes from the caller, while the time of the write is taken here. The payload is
// turned into compact JSON text before it is stored.
core::Status ai_chat_upsert_turn(const core::AppState& state, const AiChatUpsertTurnArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  const std::string payload = payload_text(args.payload);
  return repo::upsert_turn(*conn, args.session_id, args.turn_id, args.created_at, payload, db::now_ms());
}

core::Status ai_chat_delete_session(const core::AppState& state, const AiChatDeleteSessionArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  return repo::delete_session(*conn, args.session_id);
}

// Works on a kind, not on a session id.
core::Status ai_chat_clear_sessions(const core::AppState& state, const AiChatClearSessionsArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  return repo::clear_sessions(*conn, args.kind);
}

}  // namespace ai_chat::commands
