/*
 * Binds the Codex bridge to the command table: one shared bridge state, made at registration, goes
 * to the common run-command installer together with a callback that forwards each start to this
 * module's start().
 */
#include "bridge/run_commands.hpp"
#include "codex/bridge.hpp"
#include "commands/modules.hpp"

namespace codex {

void register_commands(commands::Table& t, std::shared_ptr<CodexBridgeState> state) {
  bridge::register_run_commands<CodexBridgeState, StartEnv>(
      t, "codex_acp_bridge", std::move(state),
      [](const std::shared_ptr<CodexBridgeState>& s, const StartEnv& env, const std::string& payload,
         bridge::Reservation& reservation) { return start(s, env, payload, reservation);
      });
}

}  // namespace codex

namespace commands {

void register_codex_commands(Table& t) { codex::register_commands(t, codex::make_state()); }

}  // namespace commands
