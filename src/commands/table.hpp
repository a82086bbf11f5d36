#pragma once
// The command table: the 59 command names the front end may call, each
// routed to the body of its module. Modules fill their entries through
// their register function (modules.hpp); a name without a body answers
// "not_implemented".
#include <array>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/args.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"

namespace commands {

using Json = nlohmann::json;

// A call's payload: a parsed JSON value, or raw bytes (no members at all).
struct Payload {
  bool bytes = false;
  Json value = Json::object();
};

// Emits an event to the front end: name and the JSON text of its payload.
using EventEmitter = std::function<void(const std::string& name, const std::string& json_text)>;

// Takes a long reply's text in blocks, in order (see Context::stream).
using ReplyStream = std::function<void(std::string_view block)>;

// What the framework hands a command besides its payload.
struct Context {
  core::AppState state;
  EventEmitter emit;
  // Set by a caller that writes the reply to a pipe or socket: a command
  // with a long reply (the library list) may then write its text through it
  // block by block and answer the empty text; the blocks make up the reply.
  ReplyStream stream;
  // The application's resource folder (it holds `bin/<platform>/<arch>`
  // with the agent sidecars); empty: the folder of the running program.
  std::filesystem::path resource_dir;
};

// The resource folder of `ctx`, or "unknown path" when it cannot be found.
core::Result<std::filesystem::path> resource_dir(const Context& ctx);

// The reply: JSON text, or one error text.
using Reply = core::Result<std::string>;
using Handler = std::function<Reply(const Payload&, const Context&)>;

// Where a body runs: on the calling (UI) thread, on the blocking pool, or on
// an async worker.
enum class Runs { Main, Pool, Async };

struct Command {
  std::string_view name;
  Runs runs = Runs::Pool;
  Handler handler;  // empty: not implemented yet
};

inline constexpr std::array<std::string_view, 59> kCommandNames = {
    "app_kv_get", "app_kv_set", "app_kv_remove",
    "library_import_books", "library_list_books", "library_update_book_metadata",
    "library_reset_book_progress", "library_delete_book",
    "reader_get_reading_position", "reader_set_reading_position", "reader_get_book_file_path",
    "reader_list_annotations", "reader_create_annotation", "reader_update_note_text",
    "reader_update_annotation_style", "reader_soft_delete_annotation", "reader_get_highlight_palette",
    "reader_upsert_highlight_palette_slot",
    "search_get_index_state", "search_replace_book_index", "search_stage_begin", "search_stage_append",
    "search_stage_commit", "search_query_book", "search_query_global",
    "vector_get_index_state", "vector_replace_book_index", "vector_delete_book_index", "vector_stage_begin",
    "vector_stage_append", "vector_stage_commit", "vector_query_book",
    "ai_chat_create_session", "ai_chat_list_sessions", "ai_chat_get_session", "ai_chat_touch_session",
    "ai_chat_set_session_title", "ai_chat_set_session_engine", "ai_chat_set_session_summary",
    "ai_chat_upsert_turn", "ai_chat_delete_session", "ai_chat_clear_sessions",
    "stats_apply_daily_deltas", "stats_get_range_summary", "stats_list_year_daily",
    "milestones_list_year_events", "roam_get_overview", "roam_list_queue", "roam_apply_action",
    "claude_code_bridge_start", "claude_code_bridge_send", "claude_code_bridge_stop",
    "codex_acp_bridge_start", "codex_acp_bridge_send", "codex_acp_bridge_stop",
    "sso_loopback_start", "sso_loopback_wait",
    "greet", "open_devtools",
};

class Table {
 public:
  Table();
  // Installs the body of one of the 59 names; any other name is a
  // programming error (throws std::logic_error).
  void set(std::string_view name, Runs runs, Handler handler);
  // Exact, case-sensitive match; nullptr when the name is not a command.
  const Command* find(std::string_view name) const;

  // Work to run when the owner of the table stops serving calls, before it
  // waits for the calls still running: the agent bridges end their runs and
  // the sign-in receiver closes its listener, so no call waits on them.
  void on_shutdown(std::function<void()> hook);
  void shutdown() const;

 private:
  std::array<Command, kCommandNames.size()> commands_;
  std::vector<std::function<void()>> shutdown_hooks_;
};

// Runs one call synchronously on the calling thread: name matching, the
// nesting check of the payload, the body, and a body that throws turned into
// the refusal "task {task_id} panicked with message \"...\"". The dispatcher
// and the command-line tools are built on it.
Reply call(const Table& table, std::string_view name, const Payload& payload, const Context& ctx,
           uint64_t task_id = 0);

// Refuses a payload nested deeper than core::json::kMaxDepth with the
// invalid-args text ("recursion limit exceeded"), naming the first member
// (in key order) that is too deep, or `payload` when the payload itself is.
core::Status check_payload_depth(std::string_view command, const Payload& payload);

// Parses the JSON text of a call's payload under the nesting limit. A text
// nested too deep is refused with the invalid-args text; any other parse
// failure with the parser's text.
core::Result<Payload> payload_from_text(std::string_view command, std::string_view text);

// ---- helpers for bodies ----

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Reads one top-level key with `read` (Json -> Result<T>), with the
// command layer's refusal texts.
template <class F>
auto arg(const Payload& p, std::string_view command, std::string_view key, F&& read)
    -> core::Result<typename decltype(read(p.value))::value_type> {
  if (p.bytes) {
    return core::fail(invalid_args(key, command,
                                   "command " + std::string(command) + " expected a value for key " +
                                       std::string(key) + " but the IPC call used a bytes payload"));
  }
  const Json* member = nullptr;
  if (p.value.is_object()) {
    auto it = p.value.find(std::string(key));
    if (it != p.value.end()) member = &*it;
  }
  if (member == nullptr) {
    return core::fail(invalid_args(key, command,
                                   "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto r = read(*member);
  if (!r) return core::fail(invalid_args(key, command, r.error()));
  return std::move(*r);
}

// An optional top-level key: absent or null gives none.
template <class F>
auto opt_arg(const Payload& p, std::string_view command, std::string_view key, F&& read)
    -> core::Result<std::optional<typename decltype(read(p.value))::value_type>> {
  using T = typename decltype(read(p.value))::value_type;
  if (p.bytes) {
    return core::fail(invalid_args(key, command,
                                   "command " + std::string(command) + " expected a value for key " +
                                       std::string(key) + " but the IPC call used a bytes payload"));
  }
  if (!p.value.is_object()) return std::optional<T>{};
  auto it = p.value.find(std::string(key));
  if (it == p.value.end() || it->is_null()) return std::optional<T>{};
  auto r = read(*it);
  if (!r) return core::fail(invalid_args(key, command, r.error()));
  return std::optional<T>(std::move(*r));
}

// The `args` record of a record command: T::from_json reads it.
template <class T>
core::Result<T> args_record(const Payload& p, std::string_view command) {
  return arg(p, command, "args", [](const Json& v) { return T::from_json(v); });
}

// Common replies.
inline std::string ok_object() { return "{\"ok\":true}"; }
inline std::string null_reply() { return "null"; }

}  // namespace commands
