/*
 * Adds ten chat commands to the command table. Each handler parses its argument record from the
 * payload, calls the matching function in ai_chat::commands with the state from the context, and
 * turns the result into JSON text. A failure at either step ends the handler with that step's
 * error. Three commands answer with data; the other seven share one template and a fixed answer.
 */
#include "ai_chat/commands.hpp"
#include "commands/modules.hpp"
#include "commands/table.hpp"

namespace commands {

namespace {

// A changing command: reads its record, runs its body, answers {"ok":true}.
template <class Args>
void set_ok(Table& t, std::string_view name, core::Status (*body)(const core::AppState&, const Args&)) {
  // The lambda keeps name as a view and runs after this call has returned, so the characters must
  // outlive the table; the string literals passed below do.
  t.set(name, Runs::Pool, [name, body](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<Args>(p, name);
    if (!args) return core::fail(args.error());
    if (auto r = body(ctx.state, *args); !r) return core::fail(r.error());
    return ok_object();
  });
}

}  // namespace

void register_ai_chat_commands(Table& t) {
  namespace ac = ai_chat::commands;
  t.set("ai_chat_create_session", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<ai_chat::AiChatCreateSessionArgs>(p, "ai_chat_create_session");
    if (!args) return core::fail(args.error());
    auto session = ac::ai_chat_create_session(ctx.state, *args);
    if (!session) return core::fail(session.error());
    core::json::Writer w;
    ai_chat::write_session_dto(w, *session);
    return w.take();
  });
  // Sessions are written in the order the body returns them. With no sessions the loop writes
  // nothing and the answer is an empty array, not an error.
  t.set("ai_chat_list_sessions", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<ai_chat::AiChatListSessionsArgs>(p, "ai_chat_list_sessions");
    if (!args) return core::fail(args.error());
    auto sessions = ac::ai_chat_list_sessions(ctx.state, *args);
    if (!sessions) return core::fail(sessions.error());
    core::json::Writer w;
    w.begin_array();
    for (const auto& s : *sessions) ai_chat::write_session_dto(w, s);
    w.end_array();
    return w.take();
  });
  t.set("ai_chat_get_session", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<ai_chat::AiChatGetSessionArgs>(p, "ai_chat_get_session");
    if (!args) return core::fail(args.error());
    auto detail = ac::ai_chat_get_session(ctx.state, *args);
    if (!detail) return core::fail(detail.error());
    core::json::Writer w;
    detail->write(w);
    return w.take();
  });
  // In these lines a record type that does not match the body's parameter fails to compile, but a
  // wrong command name would go unnoticed until a call.
  set_ok<ai_chat::AiChatTouchSessionArgs>(t, "ai_chat_touch_session", ac::ai_chat_touch_session);
  set_ok<ai_chat::AiChatSetSessionTitleArgs>(t, "ai_chat_set_session_title", ac::ai_chat_set_session_title);
  set_ok<ai_chat::AiChatSetSessionEngineArgs>(t, "ai_chat_set_session_engine", ac::ai_chat_set_session_engine);
  set_ok<ai_chat::AiChatSetSessionSummaryArgs>(t, "ai_chat_set_session_summary", ac::ai_chat_set_session_summary);
  set_ok<ai_chat::AiChatUpsertTurnArgs>(t, "ai_chat_upsert_turn", ac::ai_chat_upsert_turn);
  set_ok<ai_chat::AiChatDeleteSessionArgs>(t, "ai_chat_delete_session", ac::ai_chat_delete_session);
  set_ok<ai_chat::AiChatClearSessionsArgs>(t, "ai_chat_clear_sessions", ac::ai_chat_clear_sessions);
}

}  // namespace commands
