#include "claude/bridge.hpp"
#include "claude/run_commands.hpp"
#include "codex/bridge.hpp"
#include "commands/modules.hpp"
#include "sso/loopback.hpp"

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

void register_bridge_commands(Table& t) {
  claude::register_commands(t, claude::make_state());
  codex::register_commands(t, codex::make_state());
  sso::register_commands(t, sso::make_state());
}

}  // namespace commands
