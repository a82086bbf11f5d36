/*
 * Routes a tool call by name to the function that serves it and returns that function's JSON. Most
 * tools open the database themselves from the shared state; the conversation tool is given a
 * connection and the current time here instead. Errors come back as tool_error replies, so the
 * caller gets JSON in either case.
 */
#include "db/db.hpp"
#include "mcp/runtime.hpp"
#include "mcp/thought/server.hpp"

namespace mcp::thought {

// Names are compared exactly, case included. A new tool needs a branch here, or calls to it end in
// tool_not_found.
Json handle_tool_call(ServerState& state, const std::string& name, const Json& args) {
  if (name == "get_thought_scope") return get_thought_scope(state);
  if (name == "list_books") return list_books_tool(state, args);
  if (name == "list_thought_items") return list_thought_items(state, args);
  // This tool and the next share one walk and differ only in the stored type they ask for; an
  // "idea" is stored as "note".
  if (name == "list_highlight_items") return annotation_walk(state, args, "highlight");
  if (name == "list_idea_items") return annotation_walk(state, args, "note");
  if (name == "search_thought_items") return search_thought_items(state, args);
  if (name == "get_book_page_range_content") return get_book_page_range_content(state, args);
  if (name == "get_book_chapter_content") return get_book_chapter_content(state, args);
  if (name == "vector_search_book") return vector_search_book(state, args);
  if (name == "get_reading_range_summary") return get_reading_range_summary(state, args);
  if (name == "list_reading_year_daily") return list_reading_year_daily(state, args);
  if (name == "get_analytics_state") return get_analytics_state(state);
  if (name == "list_analytics_events") return list_analytics_events(state, args);
  // The history function returns a Result, so its error text is turned into a tool error here.
  if (name == "conversation_history") {
    auto conn = db::init_and_open(state.db_path);
    if (!conn) return tool_error(conn.error());
    auto r = conversation_history(*conn, args, db::now_ms());
    if (!r) return tool_error(r.error());
    return std::move(*r);
  }
  return tool_error("tool_not_found");
}

}  // namespace mcp::thought
