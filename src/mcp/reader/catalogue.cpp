/*
 * Builds the tool listing as one JSON object, using the shared catalogue helpers for each entry.
 * The names must equal those handle_tool_call compares against, and the numeric limits repeat the
 * ones the handlers in tools.cpp pass to args::integer_or, so a change on one side needs the same
 * change on the other.
 */
#include "mcp/catalogue.hpp"
#include "mcp/reader/server.hpp"

namespace mcp::reader {

Json tools_list() {
  using namespace mcp::catalogue;
  const Json h = hints();
  const std::vector<const char*> none;
  Json tools = Json::array();
  tools.push_back(tool(h, "get_reader_state", "Return the current reader scope (book/chapter/selection).",
                       schema({}, none)));
  tools.push_back(tool(h, "get_index_status", "Return vector index status for the current book.", schema({}, none)));
  tools.push_back(tool(h, "vector_search_chapter", "Semantic search within the current chapter. Returns citation hitIds.",
                       schema({{"query", str_prop()}, {"k", int_prop(1, 20)}}, std::vector<const char*>{"query"})));
  // Listed whatever the scope is; without a full-book scope the call itself answers
  // scope_full_book_required.
  tools.push_back(tool(h, "vector_search_book", "Semantic search across the whole book (requires full-book scope).",
                       schema({{"query", str_prop()}, {"k", int_prop(1, 20)}}, std::vector<const char*>{"query"})));
  // chapterKey is not marked as required here, because the handler falls back to the chapter in
  // the reader's scope.
  tools.push_back(tool(h, "get_book_chapter_content", "Fetch chunked content for the given chapterKey.",
                       schema({{"chapterKey", str_prop()},
                               {"maxChunks", int_prop(1, 60)},
                               {"maxCharsPerChunk", int_prop(200, 8000)}})));
  tools.push_back(tool(h, "get_book_page_range_content", "Fetch chunked content between two pages.",
                       schema({{"startPage", int_prop(1)},
                               {"endPage", int_prop(1)},
                               {"maxChunks", int_prop(1, 80)},
                               {"maxCharsPerChunk", int_prop(200, 8000)}},
                              std::vector<const char*>{"startPage", "endPage"})));
  return Json{{"tools", std::move(tools)}};
}

}  // namespace mcp::reader
