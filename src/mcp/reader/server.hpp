/*
 * Declares the state and the entry points of the reader server. main fills one ServerState at
 * start-up, and handle_tool_call takes it by non-const reference because the tools that return
 * hits register a citation for each in its evidence store.
 */
#pragma once
// The reader tool server: tools over the one book open in the reader.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mcp/context.hpp"
#include "mcp/evidence.hpp"

namespace mcp::reader {

using Json = nlohmann::json;

struct ReaderCitation {
  std::string source = "book";
  std::optional<std::string> kind;
  std::string book_id;
  std::optional<std::string> chapter_key;
  std::optional<std::string> chapter_title;
  std::optional<std::string> cfi;
  std::optional<int64_t> page;
  std::optional<std::string> snippet;
};

struct ServerState {
  std::string db_path;
  std::string vectors_dir;
  ReaderContextPayload context;
  EvidenceStore<ReaderCitation> evidence{"hit_"};
};

Json tools_list();
Json handle_tool_call(ServerState& state, const std::string& name, const Json& args);

}  // namespace mcp::reader
