/*
 * Parses the start payload, adds a stdio server entry for each tool server whose context record is
 * present, and serializes the result. The context records themselves stay in the payload, and a
 * payload that is not an object gets no servers.
 */
#include "claude/start_line.hpp"

#include "bridge/tool_servers.hpp"

namespace claude {

namespace fs = std::filesystem;

void insert_mcp_server(Json& payload, const std::string& name, Json entry) {
  auto it = payload.find("mcpServers");
  // Servers the payload already lists are kept, except one of the same name, which is replaced.
  if (it != payload.end() && it->is_object()) {
    (*it)[name] = std::move(entry);
    return;
  }
  payload["mcpServers"] = Json::object({{name, std::move(entry)}});
}

core::Result<std::string> build_start_line(std::string_view payload_text, const core::AppState& state,
                                           const fs::path& sidecar) {
  auto parsed = core::json::parse(payload_text);
  if (!parsed) return core::fail(std::move(parsed).error());
  Json payload = std::move(*parsed);
  if (payload.is_object()) {
    for (const auto& server : bridge::kToolServers) {
      auto ctx = payload.find(server.context_key);
      // Only an absent key skips the server; a key holding null still goes to tool_server_launch.
      if (ctx == payload.end()) continue;
      auto launch = bridge::tool_server_launch(server, *ctx, state, sidecar);
      if (!launch) return core::fail(std::move(launch).error());
      Json env = Json::object();
      for (auto& [name, value] : launch->env) env[name] = std::move(value);
      Json entry = {{"type", "stdio"}, {"command", std::move(launch->command)}, {"args", Json::array()}, {"env", std::move(env)}};
      insert_mcp_server(payload, server.name, std::move(entry));
    }
  }
  return core::json::compact(payload);
}

}  // namespace claude
