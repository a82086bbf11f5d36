/*
 * Declares the chat commands as free functions that take the shared app state and a struct of
 * already parsed arguments; those that hand back data return a Result, the others a Status that
 * carries just success or an error.
 */
#pragma once
// The bodies of the ten ai_chat commands. Each runs db::init, opens its own
// connection and drops it when it returns.
#include <vector>

#include "ai_chat/models.hpp"
#include "core/app_state.hpp"
#include "core/result.hpp"

namespace ai_chat::commands {

// What ai_chat_get_session returns. The turns are in DTO form, their payloads already checked as
// JSON, so write can emit them without parsing again.
struct SessionDetail {
  DbAiChatSessionRecord session;
  std::vector<AiChatTurnDto> turns;
  void write(core::json::Writer& w) const;
};

// Returns the new session's record, including the id generated for it.
core::Result<DbAiChatSessionRecord> ai_chat_create_session(const core::AppState& state,
                                                           const AiChatCreateSessionArgs& args);
// An absent limit is replaced by a default.
core::Result<std::vector<DbAiChatSessionRecord>> ai_chat_list_sessions(const core::AppState& state,
                                                                       const AiChatListSessionsArgs& args);
// "not_found" when no session has the id.
core::Result<SessionDetail> ai_chat_get_session(const core::AppState& state, const AiChatGetSessionArgs& args);
core::Status ai_chat_touch_session(const core::AppState& state, const AiChatTouchSessionArgs& args);
core::Status ai_chat_set_session_title(const core::AppState& state, const AiChatSetSessionTitleArgs& args);
core::Status ai_chat_set_session_engine(const core::AppState& state, const AiChatSetSessionEngineArgs& args);
core::Status ai_chat_set_session_summary(const core::AppState& state, const AiChatSetSessionSummaryArgs& args);
// The caller chooses the turn id and supplies created_at.
core::Status ai_chat_upsert_turn(const core::AppState& state, const AiChatUpsertTurnArgs& args);
core::Status ai_chat_delete_session(const core::AppState& state, const AiChatDeleteSessionArgs& args);
core::Status ai_chat_clear_sessions(const core::AppState& state, const AiChatClearSessionsArgs& args);

}  // namespace ai_chat::commands
