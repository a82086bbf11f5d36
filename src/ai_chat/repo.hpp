#pragma once
// Statements over `ai_chat_sessions` and `ai_chat_turns`. Each works on a
// connection its caller owns. The thought tool server links these
// unchanged, so nothing here depends on the command layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_chat/models.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace ai_chat::repo {

// Limits of a session list: at least 1, at most 200.
int64_t clamp_list_limit(int64_t limit);

// Sessions of one kind, most recently opened first, at most the clamped
// limit; with a query, only those whose title contains it (ASCII letters
// without regard to case; "%" and "_" keep their LIKE meaning); with a book,
// only the sessions started in it.
core::Result<std::vector<DbAiChatSessionRecord>> list_sessions(core::sql::Connection& conn, std::string_view kind,
                                                               const std::optional<std::string>& query,
                                                               int64_t limit,
                                                               const std::optional<std::string>& book_id = {});

// All turns of a session, oldest first.
core::Result<std::vector<DbAiChatTurnRecord>> list_turns(core::sql::Connection& conn, std::string_view session_id);

// Maps one row of the ten-column session list
// (id, kind, engine, title, summary, last_compacted_turn_id, created_at,
// updated_at, last_opened_at, book_id).
core::Result<DbAiChatSessionRecord> session_row_to_record(const core::sql::Statement& row);

core::Result<std::optional<DbAiChatSessionRecord>> get_session(core::sql::Connection& conn,
                                                               std::string_view session_id);

core::Result<DbAiChatSessionRecord> create_session(core::sql::Connection& conn, const std::string& id,
                                                   const std::string& kind, const std::string& engine,
                                                   const std::string& title, int64_t now,
                                                   const std::optional<std::string>& book_id = {});

// Writes the turn (insert, or replace all three values of an existing id)
// and the session's update time in one transaction.
core::Status upsert_turn(core::sql::Connection& conn, std::string_view session_id, std::string_view turn_id,
                         int64_t created_at, std::string_view payload_json, int64_t now);

core::Status touch_session(core::sql::Connection& conn, std::string_view session_id, int64_t now);
core::Status set_session_title(core::sql::Connection& conn, std::string_view session_id, std::string_view title,
                               int64_t now);
core::Status set_session_engine(core::sql::Connection& conn, std::string_view session_id, std::string_view engine,
                                int64_t now);
core::Status set_session_summary(core::sql::Connection& conn, std::string_view session_id, std::string_view summary,
                                 const std::optional<std::string>& last_compacted_turn_id, int64_t now);
core::Status delete_session(core::sql::Connection& conn, std::string_view session_id);
core::Status clear_sessions(core::sql::Connection& conn, std::string_view kind);

}  // namespace ai_chat::repo
