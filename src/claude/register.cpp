/*
 * Plugs the Claude start function into the generic run-command registration under the prefix
 * "claude_code_bridge"; each call of register_claude_commands makes a new state, so a second call
 * would work on a separate run table.
 */
#include "bridge/run_commands.hpp"
#include "claude/bridge.hpp"
#include "commands/modules.hpp"

namespace claude {

void register_commands(commands::Table& t, std::shared_ptr<ClaudeBridgeState> state) {
  bridge::register_run_commands<ClaudeBridgeState, StartEnv>(
      t, "claude_code_bridge", std::move(state),
      [](const std::shared_ptr<ClaudeBridgeState>& s, const StartEnv& env, const std::string& payload,
         bridge::Reservation& reservation) { return start(s, env, payload, reservation);
      });
}

}  // namespace claude

namespace commands {

void register_claude_commands(Table& t) { claude::register_commands(t, claude::make_state()); }

}  // namespace commands
