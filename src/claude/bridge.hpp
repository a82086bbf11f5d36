#pragma once
// The Claude Code bridge: starts the sidecar with its start line, forwards
// every output line unchanged as an event "claude-code://<run id>".
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/run_table.hpp"
#include "bridge/sidecar.hpp"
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

// Finds and starts the sidecar, registers the run under its reserved id,
// starts its reader and writes the start line; answers the run id. A start
// line that cannot be written, or that the sidecar has not taken within the
// table's start write time-out ("bridge_write_timeout"), ends the run again.
core::Result<std::string> start(const std::shared_ptr<ClaudeBridgeState>& state, const StartEnv& env,
                                std::string_view payload, bridge::Reservation& reservation);

// The run's reader thread body: each output line (valid UTF-8, at most the
// table's line cap) becomes {"line": ...}; then the run ends with
// {"done": true}. The output counts as ended once the sidecar has exited
// (`exited`, when valid), even if a process it left holds the pipe.
void read_bridge_output(const std::shared_ptr<ClaudeBridgeState>& state, const bridge::Emit& emit,
                        const std::string& run_id, core::Fd output, core::Fd exited);

// Installs claude_code_bridge_start, _send and _stop over `state`.
void register_commands(commands::Table& t, std::shared_ptr<ClaudeBridgeState> state);

}  // namespace claude
