/*
 * Builds the answer to "tools/list": an array of tool entries, each made of a name, a description
 * and an argument schema put together by the catalogue helpers. It keeps no state and builds the
 * list anew on each call. handle_message passes a requested name to call_tool without consulting
 * this list, so adding or renaming an entry needs the matching change where calls are dispatched.
 */
#include "mcp/catalogue.hpp"
#include "mcp/thought/server.hpp"

namespace mcp::thought {

Json tools_list() {
  using namespace mcp::catalogue;
  // One hints value goes into all the entries; a tool that behaves differently needs its own.
  const Json h = hints();
  Json tools = Json::array();
  tools.push_back(tool(h, "get_thought_scope", "Return the current thought scope (books/time range).",
                       schema({}, std::vector<const char*>{})));
  tools.push_back(tool(h, "list_books", "List books in the library with ids and titles (supports pagination).",
                       schema({{"limit", int_prop(1, 200)}, {"offset", int_prop(0)}})));
  // The order of the two pages is not expressed: startPage 9 with endPage 3 fits both properties,
  // so that check is left to the tool.
  tools.push_back(tool(h, "get_book_page_range_content",
                       "Get raw book content between two pages (PDF pages or EPUB section indexes).",
                       schema({{"bookId", str_prop()},
                               {"format", enum_prop({"pdf", "epub"})},
                               {"startPage", int_prop(1)},
                               {"endPage", int_prop(1)},
                               {"maxItems", int_prop(1, 80)},
                               {"maxCharsPerItem", int_prop(200, 20000)}},
                              std::vector<const char*>{"bookId", "startPage", "endPage"})));
  // The limits are not those of the page-range tool: maxChars takes 500 and 80000, while
  // maxCharsPerItem there takes 200 and 20000.
  tools.push_back(tool(h, "get_book_chapter_content",
                       "Get raw content for a chapter (EPUB href/section or PDF chapter/page key).",
                       schema({{"bookId", str_prop()},
                               {"format", enum_prop({"pdf", "epub"})},
                               {"chapterKey", str_prop()},
                               {"maxPagesOrSections", int_prop(1, 60)},
                               {"maxChars", int_prop(500, 80000)}},
                              std::vector<const char*>{"bookId", "chapterKey"})));
  tools.push_back(tool(h, "vector_search_book", "Semantic search within a specific book (HNSW).",
                       schema({{"bookId", str_prop()}, {"query", str_prop()}, {"k", int_prop(1, 20)}},
                              std::vector<const char*>{"bookId", "query"})));
  // No names are listed after the properties, and nothing ties startDay and endDay to since and
  // until, so the tool has to cope with a mix of them or with none.
  tools.push_back(tool(h, "get_reading_range_summary",
                       "Get reading stats summary for a time range (activeMs is milliseconds).",
                       schema({{"startDay", str_prop()}, {"endDay", str_prop()}, {"since", str_prop()},
                               {"until", str_prop()}})));
  tools.push_back(tool(h, "list_reading_year_daily", "List reading daily stats for a given year.",
                       schema({{"year", int_prop(1970, 3000)}}, std::vector<const char*>{"year"})));
  tools.push_back(tool(h, "get_analytics_state", "Get local analytics state (open days, retention flags).", schema({})));
  // The two times are integers without bounds here, unlike the string days of the reading summary.
  tools.push_back(tool(h, "list_analytics_events", "List local analytics events for user behavior analysis.",
                       schema({{"name", str_prop()},
                               {"sinceAt", int_prop()},
                               {"untilAt", int_prop()},
                               {"limit", int_prop(1, 500)}})));
  // Leaving out `kind` and sending "any" are both possible, so the tool meets either form.
  tools.push_back(tool(h, "list_thought_items", "List recent thought items (notes/highlights) within scope.",
                       schema({{"limit", int_prop(1, 40)}, {"kind", enum_prop({"any", "note", "highlight"})}})));
  tools.push_back(tool(h, "list_highlight_items", "List highlight annotations within scope.",
                       schema({{"limit", int_prop(1, 40)}})));
  tools.push_back(tool(h, "list_idea_items", "List idea/note annotations within scope.",
                       schema({{"limit", int_prop(1, 40)}})));
  // The limit stops at 20, not at the 40 of the three listing tools above, and query is named
  // after the properties.
  tools.push_back(tool(h, "search_thought_items", "Search thought items by keyword within scope.",
                       schema({{"query", str_prop()}, {"limit", int_prop(1, 20)}}, std::vector<const char*>{"query"})));
  // The link between preset and the other fields is not expressed: "custom" without startAtMs, or
  // "today" with days, still fits the properties. Deciding which fields count is up to the tool.
  tools.push_back(tool(h, "conversation_history",
                       "Retrieve conversation history for thought/reader chats in a time range.",
                       schema({{"kinds", enum_prop({"thought", "reader", "all"})},
                               {"preset", enum_prop({"last_n_days", "yesterday", "today", "custom"})},
                               {"days", int_prop(1, 60)},
                               {"startAtMs", int_prop()},
                               {"endAtMs", int_prop()},
                               {"query", str_prop()},
                               {"sessionLimit", int_prop(1, 120)},
                               {"turnLimit", int_prop(1, 180)},
                               {"includeSessionSummary", bool_prop()}})));
  // The single name and value pair makes this an object with one member, which handle_message
  // sends unchanged as the result.
  return Json{{"tools", std::move(tools)}};
}

}  // namespace mcp::thought
