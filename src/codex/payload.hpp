#pragma once
// The Codex start payload and what the handshake builds from it: the MCP
// server list of the session and the prompt's content blocks.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"

namespace codex {

using Json = core::json::Json;

struct CodexPromptBlock {
  enum class Kind { Text, Image };
  Kind kind = Kind::Text;
  std::string text;         // text blocks
  std::string media_type;   // image blocks
  std::string data_base64;  // image blocks
  static core::Result<CodexPromptBlock> from_json(const Json& v);
};

struct CodexBridgePayload {
  std::string prompt;
  std::optional<std::vector<CodexPromptBlock>> prompt_blocks;
  std::optional<Json> tolvan_reader_mcp;   // JSON null counts as absent
  std::optional<Json> tolvan_thought_mcp;  // JSON null counts as absent
  static core::Result<CodexBridgePayload> from_json(const Json& v);
};

// Parses the payload text; failure: the JSON reader's description.
core::Result<CodexBridgePayload> parse_payload(std::string_view text);

// {"name": name, "value": value}
Json env_entry(std::string_view name, std::string_view value);

// The `mcpServers` list: the reader server, then the thought server, each
// when its context is given. Failures: "reader_mcp_sidecar_missing",
// "thought_mcp_sidecar_missing", "path_not_utf8: ...".
core::Result<Json> build_mcp_servers(const CodexBridgePayload& payload, const core::AppState& state,
                                     const std::filesystem::path& agent);

// One ACP content block, or none for a text block that is blank.
std::optional<Json> prompt_block_to_acp(const CodexPromptBlock& block);
// The prompt's ACP content blocks.
Json build_prompt(const CodexBridgePayload& payload);

// An environment variable's value, or none.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> process_env_lookup(const std::string& name);

// The `methodId` for authenticate, from the methods the initialize reply
// offers under `authMethods`: "apikey" when offered; else the first method
// of type "env_var" whose variables (`vars`[].`name`, or `varName`) are all
// set and not empty, by its own id; else "chatgpt" when offered; else
// "custom_provider" when any other method is offered; else "chatgpt".
std::string select_auth_method(const Json& initialize_reply, const EnvLookup& env = process_env_lookup);

}  // namespace codex
