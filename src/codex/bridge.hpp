#pragma once
// The Codex bridge: starts the Agent Client Protocol adapter, conducts the
// handshake (initialize, authenticate, session/new, session/set_mode) and
// sends the question as the session's prompt; the run's reader thread
// (output.hpp) turns the agent's messages into assistant event lines.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/run_table.hpp"
#include "bridge/sidecar.hpp"
#include "codex/rpc.hpp"
#include "core/app_state.hpp"
#include "core/result.hpp"

namespace commands {
class Table;
}

namespace codex {

inline constexpr const char* kEventPrefix = "codex-acp://";
inline constexpr const char* kClientVersion = ZINTH_VERSION;
// The agent's session folder below the data folder: a dedicated, empty
// folder, so the agent never works in the data folder itself.
inline constexpr const char* kWorkspaceFolder = "agent-workspace";

// The managed state of the bridge: its run table and how long the start
// waits for each handshake reply.
struct CodexBridgeState : bridge::RunTable {
  CodexBridgeState() : bridge::RunTable(kEventPrefix) {}
  // Initialize, authenticate and session/new: no reply in time fails the start.
  std::chrono::milliseconds response_timeout{std::chrono::seconds(30)};
  // session/set_mode: its reply, or none in time, only decides when the
  // prompt goes out.
  std::chrono::milliseconds mode_timeout{std::chrono::seconds(30)};
  // How much of an answer a run keeps for its final line.
  size_t max_answer_bytes = kMaxAnswerBytes;
};
std::shared_ptr<CodexBridgeState> make_state();

struct StartEnv {
  core::AppState state;
  std::filesystem::path resource_dir;
  bridge::Emit emit;
  bool development_lookup = bridge::development_lookup_enabled();
};

// Answers the run id once the prompt is written (the agent must take it
// within the table's start write time-out: "bridge_write_timeout"). Every
// failure after the agent was registered removes the run and ends the agent
// first.
core::Result<std::string> start(const std::shared_ptr<CodexBridgeState>& state, const StartEnv& env,
                                std::string_view payload, bridge::Reservation& reservation);

// Removes the run and ends its agent.
void abort_run(CodexBridgeState& state, const std::string& run_id);

void register_commands(commands::Table& t, std::shared_ptr<CodexBridgeState> state);

}  // namespace codex
