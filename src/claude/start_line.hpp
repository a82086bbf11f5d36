#pragma once
// The Claude Code sidecar's start line: the front end's start payload with
// the two tool servers added under `mcpServers`, as compact JSON with the
// members of every object in ascending byte order.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"

namespace claude {

using Json = core::json::Json;

// Puts `entry` under `mcpServers`.`name`; an `mcpServers` that is not an
// object is replaced by a new object.
void insert_mcp_server(Json& payload, const std::string& name, Json entry);

// The start line without its "\n". Failures: the JSON reader's text,
// "reader_mcp_sidecar_missing", "thought_mcp_sidecar_missing", or
// "path_not_utf8: ..." for a path another program could not be given.
core::Result<std::string> build_start_line(std::string_view payload, const core::AppState& state,
                                           const std::filesystem::path& sidecar);

}  // namespace claude
