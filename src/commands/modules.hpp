#pragma once
// Each module installs its command bodies into the table here; the
// definitions live in the module's own folder (src/<module>/register.cpp),
// and the program's start-up calls them all (program/table.cpp).
namespace commands {
class Table;
void register_app_kv_commands(Table& t);
void register_shell_commands(Table& t);       // greet, open_devtools
void register_library_commands(Table& t);
void register_reader_commands(Table& t);
void register_search_commands(Table& t);
void register_vector_commands(Table& t);
void register_ai_chat_commands(Table& t);
void register_stats_commands(Table& t);
void register_milestones_commands(Table& t);
void register_roam_commands(Table& t);
void register_claude_commands(Table& t);      // the Claude Code bridge
void register_codex_commands(Table& t);       // the Codex bridge
void register_sso_commands(Table& t);         // sign-in through the loopback page
}  // namespace commands
