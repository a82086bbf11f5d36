/*
 * Builds the command table by passing one empty table through the register function of each module
 * in turn.
 */
#include "program/table.hpp"

#include "commands/modules.hpp"

namespace program {

commands::Table build_table() {
  // A module's commands are in the table only if its register function is called here, so a new
  // module needs its own line below.
  commands::Table t;
  commands::register_app_kv_commands(t);
  commands::register_shell_commands(t);
  commands::register_library_commands(t);
  commands::register_reader_commands(t);
  commands::register_search_commands(t);
  commands::register_vector_commands(t);
  commands::register_ai_chat_commands(t);
  commands::register_stats_commands(t);
  commands::register_milestones_commands(t);
  commands::register_roam_commands(t);
  commands::register_claude_commands(t);
  commands::register_codex_commands(t);
  commands::register_sso_commands(t);
  return t;
}

}  // namespace program
