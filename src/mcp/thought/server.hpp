/*
 * Declares what the thought server's parts share: the citation record, the per-process state and
 * the tool functions. A call enters through handle_tool_call with the state and its JSON
 * arguments, and the matching tool replies in JSON. Tools that return passages or annotations also
 * put a citation into the state's evidence store and give its id as the hit id. The conversation
 * tool stands apart: it takes an open connection and the time, and leaves error wrapping to its
 * caller.
 */
#pragma once
// The thought tool server: its state, citations, catalogue and tools.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "mcp/context.hpp"
#include "mcp/evidence.hpp"
#include "reader/models.hpp"

namespace mcp::thought {

using Json = nlohmann::json;

// One record for two sorts of source, told apart by type: "thought" for an annotation, "book" for
// a passage. Fields that do not apply to a sort stay unset.
struct ThoughtCitation {
  std::string type;
  std::optional<std::string> item_id;
  // "idea" or "highlight"; set for thoughts only.
  std::optional<std::string> item_type;
  std::optional<std::string> snippet;
  // For a thought this holds the chapter key, not the book's title.
  std::optional<std::string> title;
  std::optional<std::string> chapter_key;
  std::optional<std::string> chapter_title;
  std::optional<std::string> cfi;
  std::optional<int64_t> page;
  // How a book passage was found: "chunk" for direct reading, "vector" for semantic search.
  std::optional<std::string> source;
  std::string book_id;
  std::optional<std::string> book_title;
};

// Created once in main and passed by reference to the tools. The context is filled in before the
// loop starts; the evidence store is what the tools change.
struct ServerState {
  std::string db_path;
  // Empty when not configured, which vector_search_book reports as an error.
  std::string vectors_dir;
  ThoughtContextPayload context;
  EvidenceStore<ThoughtCitation> evidence{"thit_"};
};

ThoughtCitation make_thought_citation(const reader::models::DbAnnotationRecord& a,
                                      const std::optional<std::string>& book_title, const std::string& snippet);
ThoughtCitation make_book_citation(const std::string& book_id, const std::optional<std::string>& book_title,
                                   const std::optional<std::string>& chapter_key,
                                   const std::optional<std::string>& chapter_title,
                                   const std::optional<std::string>& cfi, std::optional<int64_t> page,
                                   const std::optional<std::string>& snippet, const std::string& source);

Json tools_list();
Json handle_tool_call(ServerState& state, const std::string& name, const Json& args);

// The tools, by group.
Json get_thought_scope(const ServerState& state);
Json list_books_tool(ServerState& state, const Json& args);
// `kind_filter`: "note", "highlight" or none.
Json annotation_walk(ServerState& state, const Json& args, std::optional<std::string> kind_filter);
Json list_thought_items(ServerState& state, const Json& args);
Json search_thought_items(ServerState& state, const Json& args);
Json get_book_page_range_content(ServerState& state, const Json& args);
Json get_book_chapter_content(ServerState& state, const Json& args);
Json vector_search_book(ServerState& state, const Json& args);
Json get_reading_range_summary(ServerState& state, const Json& args);
Json list_reading_year_daily(ServerState& state, const Json& args);
Json get_analytics_state(ServerState& state);
Json list_analytics_events(ServerState& state, const Json& args);
// The conversation tool over an open connection; failure: the error text.
core::Result<Json> conversation_history(core::sql::Connection& conn, const Json& args, int64_t now_ms);

}  // namespace mcp::thought
