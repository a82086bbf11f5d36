#pragma once
// The Codex run's reader thread: hands replies to the waiting start,
// answers the agent's own requests, and turns session updates and the
// prompt's reply into assistant event lines "codex-acp://<run id>".
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/run_table.hpp"
#include "codex/rpc.hpp"
#include "core/child_process.hpp"

namespace codex {

// Answers a request of the agent: a permission request with its first
// option whose kind contains "reject", or as cancelled when it offers none
// (never by picking an allowing option); every other request with the
// JSON-RPC error -32601 "method not found", so the agent never waits.
core::Status answer_agent_request(bridge::StdinPipe& input, const Json& id, const std::string& method,
                                  const Json& message);

// A tool name from a call's title: its first word, "server.tool" becoming
// "mcp__server__tool".
std::string tool_name_from_title(std::string_view title);
std::optional<std::string> lookup_tool_name(CodexRun& run, const std::string& call_id);

// The assistant event of a "session/update" notification, or none.
std::optional<Json> map_session_update(const Json& message, CodexRun& run);
// The terminal event for the prompt's reply.
std::optional<Json> map_prompt_result(const Json& reply, CodexRun& run);

// Emits {"line": <event as compact JSON>} under the run's event name.
void emit_event(const bridge::Emit& emit, const std::string& event_name, const Json& event);

// The thread's body. The output counts as ended once the agent has exited
// (`exited`, when valid), even if a process it left holds the pipe.
void read_agent_output(const std::shared_ptr<bridge::RunTable>& table, const bridge::Emit& emit,
                       const std::string& run_id, core::Fd output, core::Fd exited,
                       const std::shared_ptr<CodexRun>& run);

}  // namespace codex
