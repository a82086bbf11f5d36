#include "claude/start_line.hpp"

#include "bridge/context_env.hpp"
#include "bridge/sidecar.hpp"

namespace claude {

namespace fs = std::filesystem;

void insert_mcp_server(Json& payload, const std::string& name, Json entry) {
  auto it = payload.find("mcpServers");
  if (it != payload.end() && it->is_object()) {
    (*it)[name] = std::move(entry);
    return;
  }
  payload["mcpServers"] = Json::object({{name, std::move(entry)}});
}

namespace {

struct ServerSpec {
  const char* context_key;
  const char* program;
  const char* missing;
  const char* env_name;
  const char* server_name;
};

constexpr ServerSpec kServers[] = {
    {"tolvanReaderMcp", bridge::kReaderMcp, "reader_mcp_sidecar_missing", "TOLVAN_READER_CONTEXT_JSON",
     "tolvan_reader"},
    {"tolvanThoughtMcp", bridge::kThoughtMcp, "thought_mcp_sidecar_missing", "TOLVAN_THOUGHT_CONTEXT_JSON",
     "tolvan_thought"},
};

}  // namespace

core::Result<std::string> build_start_line(std::string_view payload_text, const core::AppState& state,
                                           const fs::path& sidecar) {
  auto parsed = core::json::parse(payload_text);
  if (!parsed) return core::fail(std::move(parsed).error());
  Json payload = std::move(*parsed);
  if (payload.is_object()) {
    for (const auto& server : kServers) {
      auto ctx = payload.find(server.context_key);
      if (ctx == payload.end()) continue;
      std::string context_text = bridge::context_env_text(*ctx);
      if (!sidecar.has_parent_path()) return core::fail(server.missing);
      fs::path program = sidecar.parent_path() / server.program;
      if (!bridge::is_executable_file(program)) return core::fail(server.missing);
      auto command = bridge::path_text(program);
      if (!command) return core::fail(command.error());
      auto db_path = bridge::path_text(state.db_path);
      if (!db_path) return core::fail(db_path.error());
      auto vectors = bridge::path_text(state.vectors_dir);
      if (!vectors) return core::fail(vectors.error());
      Json entry = {
          {"type", "stdio"},
          {"command", *command},
          {"args", Json::array()},
          {"env",
           {{"TOLVAN_DB_PATH", *db_path}, {"TOLVAN_VECTORS_DIR", *vectors}, {server.env_name, context_text}}},
      };
      insert_mcp_server(payload, server.server_name, std::move(entry));
    }
  }
  return core::json::compact(payload);
}

}  // namespace claude
