/*
 * Translates between JSON and the chat structs in both directions. Incoming arguments are
 * described by tables that pair a JSON name with a Required or Optional mark and a setter, and
 * read_record applies the table to the value. Outgoing sessions and turns are written member by
 * member. Turn payloads stay JSON text throughout: payload_text makes that text,
 * turn_record_to_dto checks what was stored, and AiChatTurnDto::write inserts it unquoted.
 */
#include "ai_chat/models.hpp"

#include "core/args.hpp"
#include "core/json_canonical.hpp"

namespace ai_chat {

using namespace core::args;

// The JSON names are camelCase while the members are not, so "bookId" fills book_id. The table is
// static and its setters capture nothing, so one copy serves every call.
core::Result<AiChatCreateSessionArgs> AiChatCreateSessionArgs::from_json(const Json& v) {
  using R = AiChatCreateSessionArgs;
  static const Field<R> kFields[] = {
      {"kind", Required, [](R& r, const Json& j) { return into(r.kind, text(j)); }},
      {"title", Optional, [](R& r, const Json& j) { return into(r.title, text(j)); }},
      {"engine", Optional, [](R& r, const Json& j) { return into(r.engine, text(j)); }},
      {"bookId", Optional, [](R& r, const Json& j) { return into(r.book_id, text(j)); }},
  };
  return read_record<R>(v, "AiChatCreateSessionArgs", kFields);
}

// An absent limit stays empty here; ai_chat_list_sessions supplies the default.
core::Result<AiChatListSessionsArgs> AiChatListSessionsArgs::from_json(const Json& v) {
  using R = AiChatListSessionsArgs;
  static const Field<R> kFields[] = {
      {"kind", Required, [](R& r, const Json& j) { return into(r.kind, text(j)); }},
      {"query", Optional, [](R& r, const Json& j) { return into(r.query, text(j)); }},
      {"limit", Optional, [](R& r, const Json& j) { return into(r.limit, i64(j)); }},
      {"bookId", Optional, [](R& r, const Json& j) { return into(r.book_id, text(j)); }},
  };
  return read_record<R>(v, "AiChatListSessionsArgs", kFields);
}

namespace {

// Shared by the argument structs whose one field is session_id. Every R gets its own static table,
// because the setter's type depends on R; the name is passed in since the template can't derive
// it.
template <class R>
core::Result<R> session_id_only(const Json& v, std::string_view name) {
  static const Field<R> kFields[] = {
      {"sessionId", Required, [](R& r, const Json& j) { return into(r.session_id, text(j)); }},
  };
  return read_record<R>(v, name, kFields);
}

}  // namespace

core::Result<AiChatGetSessionArgs> AiChatGetSessionArgs::from_json(const Json& v) {
  return session_id_only<AiChatGetSessionArgs>(v, "AiChatGetSessionArgs");
}

core::Result<AiChatTouchSessionArgs> AiChatTouchSessionArgs::from_json(const Json& v) {
  return session_id_only<AiChatTouchSessionArgs>(v, "AiChatTouchSessionArgs");
}

core::Result<AiChatDeleteSessionArgs> AiChatDeleteSessionArgs::from_json(const Json& v) {
  return session_id_only<AiChatDeleteSessionArgs>(v, "AiChatDeleteSessionArgs");
}

// The title is Required here, though Optional when a session is created: a rename without a title
// has nothing to set.
core::Result<AiChatSetSessionTitleArgs> AiChatSetSessionTitleArgs::from_json(const Json& v) {
  using R = AiChatSetSessionTitleArgs;
  static const Field<R> kFields[] = {
      {"sessionId", Required, [](R& r, const Json& j) { return into(r.session_id, text(j)); }},
      {"title", Required, [](R& r, const Json& j) { return into(r.title, text(j)); }},
  };
  return read_record<R>(v, "AiChatSetSessionTitleArgs", kFields);
}

core::Result<AiChatSetSessionEngineArgs> AiChatSetSessionEngineArgs::from_json(const Json& v) {
  using R = AiChatSetSessionEngineArgs;
  static const Field<R> kFields[] = {
      {"sessionId", Required, [](R& r, const Json& j) { return into(r.session_id, text(j)); }},
      {"engine", Required, [](R& r, const Json& j) { return into(r.engine, text(j)); }},
  };
  return read_record<R>(v, "AiChatSetSessionEngineArgs", kFields);
}

// Only lastCompactedTurnId may be left out; the summary itself must be present.
core::Result<AiChatSetSessionSummaryArgs> AiChatSetSessionSummaryArgs::from_json(const Json& v) {
  using R = AiChatSetSessionSummaryArgs;
  static const Field<R> kFields[] = {
      {"sessionId", Required, [](R& r, const Json& j) { return into(r.session_id, text(j)); }},
      {"summary", Required, [](R& r, const Json& j) { return into(r.summary, text(j)); }},
      {"lastCompactedTurnId", Optional,
       [](R& r, const Json& j) { return into(r.last_compacted_turn_id, text(j)); }},
  };
  return read_record<R>(v, "AiChatSetSessionSummaryArgs", kFields);
}

// The payload goes through any instead of text or i64, so its shape isn't fixed here. It is kept
// as parsed JSON until ai_chat_upsert_turn turns it into text.
core::Result<AiChatUpsertTurnArgs> AiChatUpsertTurnArgs::from_json(const Json& v) {
  using R = AiChatUpsertTurnArgs;
  static const Field<R> kFields[] = {
      {"sessionId", Required, [](R& r, const Json& j) { return into(r.session_id, text(j)); }},
      {"turnId", Required, [](R& r, const Json& j) { return into(r.turn_id, text(j)); }},
      {"createdAt", Required, [](R& r, const Json& j) { return into(r.created_at, i64(j)); }},
      {"payload", Required, [](R& r, const Json& j) { return into(r.payload, any(j)); }},
  };
  return read_record<R>(v, "AiChatUpsertTurnArgs", kFields);
}

core::Result<AiChatClearSessionsArgs> AiChatClearSessionsArgs::from_json(const Json& v) {
  using R = AiChatClearSessionsArgs;
  static const Field<R> kFields[] = {
      {"kind", Required, [](R& r, const Json& j) { return into(r.kind, text(j)); }},
  };
  return read_record<R>(v, "AiChatClearSessionsArgs", kFields);
}

// Members appear in the output in the order of these calls. The book id and last compacted turn id
// go through opt_str because a session may have neither.
void write_session_dto(core::json::Writer& w, const DbAiChatSessionRecord& s) {
  w.begin_object();
  w.key("id").str(s.id);
  w.key("kind").str(s.kind);
  w.key("engine").str(s.engine);
  w.key("bookId").opt_str(s.book_id);
  w.key("title").str(s.title);
  w.key("summary").str(s.summary);
  w.key("lastCompactedTurnId").opt_str(s.last_compacted_turn_id);
  w.key("createdAt").i64(s.created_at);
  w.key("updatedAt").i64(s.updated_at);
  w.key("lastOpenedAt").i64(s.last_opened_at);
  w.end_object();
}

// The payload is already JSON, so it is inserted raw; str would wrap it as a quoted string. With
// {"a":1} the output holds "payload":{"a":1}. payload_json must therefore be one complete JSON
// value, or the whole document breaks.
void AiChatTurnDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("id").str(id);
  w.key("sessionId").str(session_id);
  w.key("createdAt").i64(created_at);
  w.key("payload").raw(payload_json);
  w.end_object();
}

// Takes the record by value so its strings can be moved into the DTO instead of copied.
core::Result<AiChatTurnDto> turn_record_to_dto(DbAiChatTurnRecord turn) {
  // Text already in canonical form skips the parse. Other text is parsed and rewritten: { "b": 1,
  // "a": 2 } becomes {"a":2,"b":1}.
  if (!core::json::is_canonical(turn.payload_json)) {
    auto parsed = core::json::parse(turn.payload_json);
    // Stored text that isn't JSON stops here as an error, before write could insert it raw.
    if (!parsed) return core::fail(std::move(parsed).error());
    turn.payload_json = payload_text(*parsed);
  }
  return AiChatTurnDto{std::move(turn.id), std::move(turn.session_id), turn.created_at,
                       std::move(turn.payload_json)};
}

// The parsed value's objects already hold their members in byte order of
// their names; the compact writer keeps that order.
std::string payload_text(const Json& payload) { return core::json::compact(payload); }

}  // namespace ai_chat
