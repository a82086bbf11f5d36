#pragma once
// The Claude Code bridge: starts the sidecar with its start line, forwards
// every output line unchanged as an event "claude-code://<run id>".
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "claude/bridge_runs.hpp"
#include "claude/sidecar.hpp"
#include "core/app_state.hpp"
#include "core/result.hpp"

namespace commands {
class Table;
}

namespace claude {

inline constexpr const char* kEventPrefix = "claude-code://";

// The managed state of the bridge: its run table.
using ClaudeBridgeState = bridge::RunTable;
std::shared_ptr<ClaudeBridgeState> make_state();

// What a start needs besides its payload.
struct StartEnv {
  core::AppState state;
  std::filesystem::path resource_dir;
  bridge::Emit emit;
  bool development_lookup = bridge::development_lookup_enabled();
};

// Finds and starts the sidecar, registers the run, starts its reader and
// writes the start line; answers the run id. A start line that cannot be
// written ends the run again (the caller has no id to stop it with).
core::Result<std::string> start(const std::shared_ptr<ClaudeBridgeState>& state, const StartEnv& env,
                                std::string_view payload);

// The run's reader thread body: each output line (valid UTF-8, at most the
// table's line cap) becomes {"line": ...}; then the run ends with
// {"done": true}.
void read_bridge_output(const std::shared_ptr<ClaudeBridgeState>& state, const bridge::Emit& emit,
                        const std::string& run_id, core::proc::Fd output);

// Installs claude_code_bridge_start, _send and _stop over `state`.
void register_commands(commands::Table& t, std::shared_ptr<ClaudeBridgeState> state);

}  // namespace claude
