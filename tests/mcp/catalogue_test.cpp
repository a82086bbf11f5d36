// tools/list of both servers against the golden catalogues.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mcp/server_process.hpp"
#include "support/temp_dir.hpp"

using mcp_test::Json;

namespace {

// The path starts from a compile-time source directory, so the working directory does not matter.
// A file that cannot be opened gives an empty string, which then fails the comparison.
std::string golden(const std::string& name) {
  std::ifstream f(std::string(ZINTH_SOURCE_DIR) + "/tests/mcp/golden/" + name);
  std::ostringstream s;
  s << f.rdbuf();
  std::string t = s.str();
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

// Sends a listing, a call to an unknown tool, and the listing again with a cursor. Both listings
// use id 1, so their whole reply lines can be compared: equality shows that neither the failed
// call nor the cursor changes the catalogue.
std::vector<std::string> list_twice(const char* program, const char* var, const char* context) {
  testing_support::TempDir dir;
  auto r = mcp_test::run_server(program,
                                {{"TOLVAN_DB_PATH", (dir.path() / "z.db").string()},
                                 {"TOLVAN_VECTORS_DIR", dir.path().string()},
                                 {var, context}},
                                "{\"id\":1,\"method\":\"tools/list\"}\n"
                                "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"nope\"}}\n"
                                "{\"id\":1,\"method\":\"tools/list\",\"params\":{\"cursor\":\"x\"}}\n");
  return r.lines();
}

}  // namespace

TEST(McpCatalogue, ThoughtToolsMatchGolden) {
  auto lines = list_twice("tolvan_thought_mcp", "TOLVAN_THOUGHT_CONTEXT_JSON", R"({"scope":{}})");
  // Each request, the failing one included, is answered by exactly one line.
  ASSERT_EQ(lines.size(), 3u);
  // The comparison is on text, so key order and spacing count as well as content.
  EXPECT_EQ(lines[0], "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":" + golden("thought_tools.json") + "}");
  EXPECT_EQ(lines[0], lines[2]);
  EXPECT_NE(lines[0].find(
                R"({"annotations":{"idempotentHint":true,"readOnlyHint":true},"description":"List highlight annotations within scope.","inputSchema":{"properties":{"limit":{"maximum":40,"minimum":1,"type":"integer"}},"type":"object"},"name":"list_highlight_items"})"),
            std::string::npos);
  auto tools = Json::parse(lines[0])["result"]["tools"];
  ASSERT_EQ(tools.size(), 14u);
  // An empty required list and a missing one are different output, and the catalogue contains both
  // forms: tool 0 has the list, tool 7 does not.
  EXPECT_EQ(tools[0]["inputSchema"].dump(), R"({"properties":{},"required":[],"type":"object"})");
  EXPECT_EQ(tools[7]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
}

TEST(McpCatalogue, ReaderToolsMatchGolden) {
  auto lines = list_twice("tolvan_reader_mcp", "TOLVAN_READER_CONTEXT_JSON", R"({"scope":{"bookId":"b"}})");
  ASSERT_EQ(lines.size(), 3u);
  // The golden file holds only the result; the envelope around it is spelled out here.
  EXPECT_EQ(lines[0], "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":" + golden("reader_tools.json") + "}");
  EXPECT_EQ(lines[0], lines[2]);
  EXPECT_NE(lines[0].find(
                R"({"annotations":{"idempotentHint":true,"readOnlyHint":true},"description":"Semantic search within the current chapter. Returns citation hitIds.","inputSchema":{"properties":{"k":{"maximum":20,"minimum":1,"type":"integer"},"query":{"type":"string"}},"required":["query"],"type":"object"},"name":"vector_search_chapter"})"),
            std::string::npos);
  auto tools = Json::parse(lines[0])["result"]["tools"];
  ASSERT_EQ(tools.size(), 6u);
  // Here the key must be absent, so an empty list would fail.
  EXPECT_FALSE(tools[4]["inputSchema"].contains("required"));
}
