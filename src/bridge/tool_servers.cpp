/*
 * Turns a tool server's description, a run's context record and the app's paths into the command
 * and environment to launch it with. It starts nothing itself, and the first check that fails
 * decides the error.
 */
#include "bridge/tool_servers.hpp"

#include "bridge/context_env.hpp"

namespace bridge {

core::Result<ToolServerLaunch> tool_server_launch(const ToolServer& server, const core::json::Json& context,
                                                  const core::AppState& state, const std::filesystem::path& agent) {
  std::string context_text = context_env_text(context);
  // A bare file name has no folder; going on would look for the server relative to the working
  // folder.
  if (!agent.has_parent_path()) return core::fail(server.missing);
  std::filesystem::path program = agent.parent_path() / server.program;
  if (!is_executable_file(program)) return core::fail(server.missing);
  auto command = path_text(program);
  if (!command) return core::fail(command.error());
  auto db_path = path_text(state.db_path);
  if (!db_path) return core::fail(db_path.error());
  auto vectors = path_text(state.vectors_dir);
  if (!vectors) return core::fail(vectors.error());
  // The context text was already cut to the environment limit where possible, so it is moved in as
  // it is.
  return ToolServerLaunch{std::move(*command),
                          {{"TOLVAN_DB_PATH", std::move(*db_path)},
                           {"TOLVAN_VECTORS_DIR", std::move(*vectors)},
                           {server.env_name, std::move(context_text)}}};
}

}  // namespace bridge
