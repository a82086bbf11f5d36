// Start-up of both servers: the environment, the context records and the
// failure reports, which never repeat a credential.
#include <gtest/gtest.h>

#include "mcp/context.hpp"
#include "mcp/server_process.hpp"

using mcp_test::run_server;

namespace {
using Vars = std::map<std::string, std::optional<std::string>>;
// The same credential sits in three places, so one text serves both servers. The thought server
// trips over it directly, because `bookIds` is a string where a list is expected. The reader
// server fails on the absent `bookId` instead, at the brace that closes `scope`: 9 + 11 + 13 + 1
// characters give column 34.
const std::string kSecretContext =
    R"({"scope":{"bookIds":"sk-live-123"},"vectorEndpoint":{"apiKey":"sk-live-123","clientSignature":{"clientSecret":"sk-live-123"}}})";
}  // namespace

TEST(McpStartup, FailuresExitBeforeReadingInput) {
  struct Case {
    const char* program;
    Vars vars;
    const char* report;
  };
  // Each row leaves exactly one setting absent or unusable and keeps the others acceptable, so the
  // expected report can have only one cause. A new required variable has to be added to the
  // existing rows as well, or they would start to report that one.
  const std::vector<Case> cases = {
      {"tolvan_thought_mcp", {{"TOLVAN_THOUGHT_CONTEXT_JSON", R"({"scope":{}})"}}, "TOLVAN_DB_PATH missing: NotPresent\n"},
      {"tolvan_thought_mcp", {{"TOLVAN_DB_PATH", "x"}}, "TOLVAN_THOUGHT_CONTEXT_JSON missing: NotPresent\n"},
      {"tolvan_thought_mcp", {{"TOLVAN_DB_PATH", "x"}, {"TOLVAN_THOUGHT_CONTEXT_JSON", "\xff"}},
       "TOLVAN_THOUGHT_CONTEXT_JSON missing: NotUnicode\n"},
      {"tolvan_thought_mcp", {{"TOLVAN_DB_PATH", "x"}, {"TOLVAN_THOUGHT_CONTEXT_JSON", ""}},
       "TOLVAN_THOUGHT_CONTEXT_JSON invalid: EOF while parsing a value at line 1 column 0\n"},
      {"tolvan_thought_mcp", {{"TOLVAN_DB_PATH", "x"}, {"TOLVAN_THOUGHT_CONTEXT_JSON", "{}"}},
       "TOLVAN_THOUGHT_CONTEXT_JSON invalid: missing field `scope` at line 1 column 2\n"},
      {"tolvan_reader_mcp", {{"TOLVAN_DB_PATH", "x"}, {"TOLVAN_READER_CONTEXT_JSON", R"({"scope":{"bookId":"b"}})"}},
       "TOLVAN_VECTORS_DIR missing: NotPresent\n"},
      {"tolvan_reader_mcp", {{"TOLVAN_DB_PATH", "x"}, {"TOLVAN_VECTORS_DIR", ""}},
       "TOLVAN_READER_CONTEXT_JSON missing: NotPresent\n"},
      {"tolvan_reader_mcp",
       {{"TOLVAN_DB_PATH", "x"}, {"TOLVAN_VECTORS_DIR", "v"}, {"TOLVAN_READER_CONTEXT_JSON", "{}"}},
       "TOLVAN_READER_CONTEXT_JSON invalid: missing field `scope` at line 1 column 2\n"},
      {"tolvan_reader_mcp",
       {{"TOLVAN_DB_PATH", "x"}, {"TOLVAN_VECTORS_DIR", "v"}, {"TOLVAN_READER_CONTEXT_JSON", kSecretContext}},
       "TOLVAN_READER_CONTEXT_JSON invalid: missing field `bookId` at line 1 column 34\n"},
  };
  for (const auto& c : cases) {
    // A valid request is already waiting on standard input. The empty output checked below shows
    // that the server gave up without answering it.
    auto r = run_server(c.program, c.vars, "{\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(r.exit_code, 101) << c.report;
    // Standard error is compared whole, newline included, so an extra log line before or after the
    // report fails the test too.
    EXPECT_EQ(r.err, c.report);
    EXPECT_EQ(r.out, "");
  }
}

TEST(McpStartup, ReportsNeverQuoteTheContext) {
  // Each text makes the parser stop at or near the secret in a different way: a string where a
  // list belongs, a bare unquoted token, trailing text after a complete document, a list where a
  // string belongs, and a string cut by a raw newline. A parser that quotes the offending token
  // would leak it in some of these.
  const std::vector<std::string> texts = {
      kSecretContext,
      R"({"scope":{},"vectorEndpoint":{"apiKey":sk-live-123}})",
      R"({"scope":{},"vectorEndpoint":{"apiKey":"sk-live-123"}} sk-live-123)",
      R"({"scope":{},"vectorEndpoint":{"clientSignature":{"clientSecret":["sk-live-123"]}}})",
      "{\"scope\":{},\"vectorEndpoint\":{\"apiKey\":\"sk-live-123\n",
  };
  for (const auto& t : texts) {
    auto r = run_server("tolvan_thought_mcp", {{"TOLVAN_DB_PATH", "x"}, {"TOLVAN_THOUGHT_CONTEXT_JSON", t}}, "");
    EXPECT_EQ(r.exit_code, 101) << t;
    EXPECT_TRUE(r.err.starts_with("TOLVAN_THOUGHT_CONTEXT_JSON invalid: ")) << r.err;
    // Searching for the start of the secret also catches a report that quotes a shortened piece of
    // it.
    EXPECT_EQ(r.err.find("sk-live"), std::string::npos) << r.err;
    // The position must survive, since it is what is left for finding the mistake once the value
    // is withheld.
    EXPECT_NE(r.err.find(" at line "), std::string::npos) << r.err;
  }
}

TEST(McpStartup, ThoughtContextRecords) {
  // Unknown keys are skipped even when repeated, and key names are case-sensitive, so `bookids`
  // with a number passes. A repeated known key is refused even when both values agree. Null may
  // replace a whole optional field, but not `scope` or an element inside a list.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"scope":{}})", true},
      {R"({"scope":{"bookIds":[]}})", true},
      {R"({"scope":{"bookIds":null}})", true},
      {R"({"scope":{},"vectorEndpoint":null})", true},
      {R"({"scope":{},"vectorEndpoint":{}})", true},
      {R"({"scope":{},"extra":{"x":[1,2]},"extra":1,"bookids":5})", true},
      {R"(  {"scope":{"since":"s","until":"u","tagIds":["t"]}}  )", true},
      {R"({})", false},
      {R"({"scope":null})", false},
      {R"({"scope":{"bookIds":["a",1]}})", false},
      {R"({"scope":{"bookIds":["a",null]}})", false},
      {R"({"scope":{"since":12}})", false},
      {R"({"scope":{},"vectorEndpoint":{"requireClientSignature":"true"}})", false},
      {R"({"scope":{},"scope":{}})", false},
      {R"({"scope":{"since":"a","since":"a"}})", false},
      {R"("scope")", false},
      {R"(5)", false},
      {R"({"scope":{},"vectorEndpoint":"x"})", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(mcp::parse_thought_context(text).has_value(), ok) << text;
  // Null and an empty object both parse but mean different things: only the object yields an
  // endpoint.
  auto c = mcp::parse_thought_context(R"({"scope":{},"vectorEndpoint":{}})");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->vector_endpoint.has_value());
  EXPECT_FALSE(mcp::parse_thought_context(R"({"scope":{},"vectorEndpoint":null})")->vector_endpoint.has_value());
}

TEST(McpStartup, ReaderContextRecords) {
  // Here `bookId` must be present and not null, while `fullBook` may be null. Values are not
  // coerced: the text "true" is no boolean and 1 is no chapter key.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"scope":{"bookId":"b"},"vectorEndpoint":{}})", true},
      {R"({"scope":{"bookId":"b","fullBook":null,"chapterKey":""}})", true},
      {R"({"scope":{"bookId":"b"},"vectorEndpoint":{"dim":1024,"headers":{"a":"b"}}})", true},
      {R"({"scope":{}})", false},
      {R"({"scope":{"bookId":null}})", false},
      {R"({"scope":{"bookId":"b","fullBook":"true"}})", false},
      {R"({"scope":{"bookId":"b","bookId":"b"}})", false},
      {R"({"scope":{"bookId":"b","chapterKey":1}})", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(mcp::parse_reader_context(text).has_value(), ok) << text;
  auto bad = mcp::parse_reader_context(R"({"scope":"x"})");
  ASSERT_FALSE(bad);
  // The message names the type it found and not the value "x", which keeps the rule that reports
  // do not quote the context.
  EXPECT_EQ(bad.error(), "invalid type: string, expected struct ReaderScope at line 1 column 8");
  auto c = mcp::parse_reader_context(R"({"scope":{"bookId":"b","chapterKey":""}})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->scope.chapter_key, "");
}
