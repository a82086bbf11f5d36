#pragma once
// Records of the chat store: the two row records, the argument records of
// the ten ai_chat commands and the replies the front end receives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "core/result.hpp"

namespace ai_chat {

using Json = core::json::Json;

// One row of `ai_chat_sessions`.
struct DbAiChatSessionRecord {
  std::string id;
  std::string kind;
  std::string engine;
  std::optional<std::string> book_id;
  std::string title;
  std::string summary;
  std::optional<std::string> last_compacted_turn_id;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t last_opened_at = 0;
};

// One row of `ai_chat_turns`.
struct DbAiChatTurnRecord {
  std::string id;
  std::string session_id;
  int64_t created_at = 0;
  std::string payload_json;
};

// ---- argument records (the `args` value of each command) ----

struct AiChatCreateSessionArgs {
  std::string kind;
  std::optional<std::string> title;
  std::optional<std::string> engine;
  std::optional<std::string> book_id;
  static core::Result<AiChatCreateSessionArgs> from_json(const Json& v);
};

struct AiChatListSessionsArgs {
  std::string kind;
  std::optional<std::string> query;
  std::optional<int64_t> limit;
  std::optional<std::string> book_id;  // only the sessions started in this book
  static core::Result<AiChatListSessionsArgs> from_json(const Json& v);
};

struct AiChatGetSessionArgs {
  std::string session_id;
  static core::Result<AiChatGetSessionArgs> from_json(const Json& v);
};

struct AiChatTouchSessionArgs {
  std::string session_id;
  static core::Result<AiChatTouchSessionArgs> from_json(const Json& v);
};

struct AiChatSetSessionTitleArgs {
  std::string session_id;
  std::string title;
  static core::Result<AiChatSetSessionTitleArgs> from_json(const Json& v);
};

struct AiChatSetSessionEngineArgs {
  std::string session_id;
  std::string engine;
  static core::Result<AiChatSetSessionEngineArgs> from_json(const Json& v);
};

struct AiChatSetSessionSummaryArgs {
  std::string session_id;
  std::string summary;
  std::optional<std::string> last_compacted_turn_id;
  static core::Result<AiChatSetSessionSummaryArgs> from_json(const Json& v);
};

struct AiChatUpsertTurnArgs {
  std::string session_id;
  std::string turn_id;
  int64_t created_at = 0;
  Json payload;  // any value, null included
  static core::Result<AiChatUpsertTurnArgs> from_json(const Json& v);
};

struct AiChatDeleteSessionArgs {
  std::string session_id;
  static core::Result<AiChatDeleteSessionArgs> from_json(const Json& v);
};

struct AiChatClearSessionsArgs {
  std::string kind;
  static core::Result<AiChatClearSessionsArgs> from_json(const Json& v);
};

// ---- replies ----

// A session as the front end receives it (`bookId` and
// `lastCompactedTurnId` always written, null when absent).
void write_session_dto(core::json::Writer& w, const DbAiChatSessionRecord& s);

struct AiChatTurnDto {
  std::string id;
  std::string session_id;
  int64_t created_at = 0;
  // The payload value as compact JSON with sorted members.
  std::string payload_json;
  void write(core::json::Writer& w) const;
};

// The turn with its stored payload read again; the parser's text when it
// does not parse. Text already in the stored form is taken as it is; any
// other text is parsed and written in that form.
core::Result<AiChatTurnDto> turn_record_to_dto(DbAiChatTurnRecord turn);

// The stored form of a payload: compact JSON, object members in ascending
// byte order of their names at every depth.
std::string payload_text(const Json& payload);

}  // namespace ai_chat
