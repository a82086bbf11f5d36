#pragma once
// The tool servers a bridge run starts beside its agent: each program is
// found beside the agent's program and must be runnable, and gets the
// database's and the vector folder's paths and the run's context record in
// its environment. Both bridges describe the same launch in their own form.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bridge/sidecar.hpp"
#include "core/app_state.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"

namespace bridge {

struct ToolServer {
  const char* context_key;  // the start payload's member holding the run's context record
  const char* program;      // the program's file name
  const char* missing;      // the failure when it is not beside the agent or cannot run
  const char* env_name;     // the environment variable that carries the context record
  const char* name;         // the server's name for the agent
};

inline constexpr ToolServer kToolServers[] = {
    {"tolvanReaderMcp", kReaderMcp, "reader_mcp_sidecar_missing", "TOLVAN_READER_CONTEXT_JSON",
     "tolvan_reader"},
    {"tolvanThoughtMcp", kThoughtMcp, "thought_mcp_sidecar_missing", "TOLVAN_THOUGHT_CONTEXT_JSON",
     "tolvan_thought"},
};

struct ToolServerLaunch {
  std::string command;                                      // the program's path
  std::vector<std::pair<std::string, std::string>> env;   // TOLVAN_DB_PATH, TOLVAN_VECTORS_DIR, the context
};

// The launch of `server` for a run with the context record `context`, its
// program beside `agent`. Failures: `server.missing`, or "path_not_utf8: ..."
// for a path another program could not be given.
core::Result<ToolServerLaunch> tool_server_launch(const ToolServer& server, const core::json::Json& context,
                                                  const core::AppState& state, const std::filesystem::path& agent);

}  // namespace bridge
