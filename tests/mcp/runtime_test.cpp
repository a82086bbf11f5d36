// The message loop of both tool servers, driven over their standard streams.
#include <gtest/gtest.h>

#include <cstdio>

#include "mcp/runtime.hpp"
#include "mcp/server_process.hpp"
#include "support/temp_dir.hpp"

using mcp_test::Json;
using mcp_test::run_server;

namespace {

// What differs between the two servers, so one test body can run against both. `context` is the
// text put into the variable, and `name` is what the server reports about itself in the handshake.
struct Server {
  const char* program;
  const char* context_var;
  const char* context;
  const char* name;
};
const Server kThought{"tolvan_thought_mcp", "TOLVAN_THOUGHT_CONTEXT_JSON", R"({"scope":{}})", "tolvan_thought"};
const Server kReader{"tolvan_reader_mcp", "TOLVAN_READER_CONTEXT_JSON", R"({"scope":{"bookId":"b1"}})",
                     "tolvan_reader"};

// Gives each run an empty folder, with a database path at which the test creates no file.
// run_server waits for the process to end, so `dir` outlives the server.
mcp_test::Ran serve(const Server& s, const std::string& input) {
  testing_support::TempDir dir;
  return run_server(s.program,
                    {{"TOLVAN_DB_PATH", (dir.path() / "z.db").string()},
                     {"TOLVAN_VECTORS_DIR", dir.path().string()},
                     {s.context_var, s.context}},
                    input);
}

}  // namespace

TEST(McpRuntime, HandshakeAndPingLinesByteForByte) {
  for (const Server* s : {&kThought, &kReader}) {
    // The version "x" that the client asks for is not echoed; the server answers with its own.
    // Both requests carry id 1 and both are answered, so ids are copied back without a check for
    // duplicates.
    auto r = serve(*s, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"x\"}}\n"
                       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(r.exit_code, 0);
    // Compared as text, so key order and the lack of spaces count too. The notification has to
    // come after the reply to "initialize" and before the next one.
    EXPECT_EQ(r.out,
              std::string("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{\"listChanged\":false}},"
                          "\"protocolVersion\":\"2025-11-25\",\"serverInfo\":{\"name\":\"") +
                  s->name +
                  "\",\"version\":\"0.1.0\"}}}\n"
                  "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{}}\n"
                  "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(McpRuntime, UnknownMethodsIdsAndSkippedLines) {
  // The first four have an id but no known method: absent, a number, or in the wrong case. The
  // lines from the notification down to the bytes that aren't UTF-8 get no answer at all, not even
  // an error, and that includes a batch array and a line with a second object behind the first.
  // The rest show that any JSON value will do as an id.
  const std::string input =
      "{\"id\":\"a\",\"method\":\"resources/list\"}\n"
      "{\"id\":2}\n"
      "{\"id\":3,\"method\":7}\n"
      "{\"id\":4,\"method\":\"Ping\"}\n"
      "{\"method\":\"notifications/initialized\"}\n"
      "\n   \n"
      "not json\n"
      "{\"id\":5,\"method\":\"ping\"} {\"id\":6}\n"
      "[{\"id\":7,\"method\":\"ping\"}]\n"
      "\xff\xfe\n"
      "{\"id\":0,\"method\":\"ping\"}\r\n"
      "{\"id\":\"\",\"method\":\"ping\"}\n"
      "{\"id\":null,\"method\":\"ping\"}\n"
      "{\"id\":[1,{\"b\":2,\"a\":1}],\"method\":\"ping\"}\n"
      "{\"id\":{\"z\":1},\"method\":\"ping\"}";  // last line without a line feed
  auto r = serve(kThought, input);
  EXPECT_EQ(r.exit_code, 0);
  // An explicit null id is answered, unlike an absent one. The keys of the object inside the array
  // id come back sorted, since the id is parsed and written anew and not copied as text.
  EXPECT_EQ(r.out,
            "{\"error\":{\"code\":-32601,\"message\":\"method_not_found\"},\"id\":\"a\",\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32601,\"message\":\"method_not_found\"},\"id\":2,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32601,\"message\":\"method_not_found\"},\"id\":3,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32601,\"message\":\"method_not_found\"},\"id\":4,\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":\"\",\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":[1,{\"a\":1,\"b\":2}],\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":{\"z\":1},\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(McpRuntime, MessagesWithoutIdDifferBetweenServers) {
  const std::string input = "{\"method\":\"ping\"}\n{\"method\":\"initialize\"}\n{\"method\":\"nope\"}\n";
  // The thought server treats them as notifications (the initialized line
  // still follows "initialize"); the reader server answers with id null.
  EXPECT_EQ(serve(kThought, input).out, "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{}}\n");
  auto reader = serve(kReader, input).lines();
  // The third line is only counted; its content is not compared.
  ASSERT_EQ(reader.size(), 3u);
  EXPECT_EQ(reader[0], "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}");
  // Only the start is compared, as the handshake test covers the full text.
  EXPECT_TRUE(reader[1].starts_with("{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\""));
}

// A call without params, with a name that is no string or with a name in the wrong case still gets
// a "result" with isError set, not a JSON-RPC error. Clients have to look inside the result to see
// the failure.
TEST(McpRuntime, ToolCallWrapping) {
  for (const Server* s : {&kThought, &kReader}) {
    auto r = serve(*s,
                   "{\"id\":1,\"method\":\"tools/call\"}\n"
                   "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":5}}\n"
                   "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"LIST_BOOKS\"}}\n");
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(lines[i], "{\"id\":" + std::to_string(i + 1) +
                              ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[],\"isError\":true,"
                              "\"structuredContent\":{\"error\":\"tool_not_found\"}}}");
  }
  // A call that works has no isError key at all, "arguments" may be left out, and filters missing
  // from the scope come back as null.
  auto ok = serve(kThought, "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"get_thought_scope\"}}\n");
  EXPECT_EQ(ok.out,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[],\"structuredContent\":{\"bookIds\":null,"
            "\"since\":null,\"tagIds\":null,\"until\":null}}}\n");
}

TEST(McpRuntime, ClosedStdoutEndsNormally) {
  // The write end fails with EPIPE; the process must neither die of SIGPIPE
  // nor stop reading before the end of its input.
  int fds[2];
  // Closing the read end at once makes each later write to the pipe fail.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  testing_support::TempDir dir;
  // Input from a file spares the parent from feeding the child while it runs.
  std::string in_path = (dir.path() / "in").string();
  {
    std::FILE* f = std::fopen(in_path.c_str(), "w");
    // Many requests, so the server meets the failed write while input is still left to read.
    for (int i = 0; i < 100; ++i) std::fputs("{\"id\":1,\"method\":\"ping\"}\n", f);
    std::fclose(f);
  }
  pid_t pid = ::fork();
  // If execve fails, _exit ends the child with 127 at once, without running the test program's
  // exit handlers, and the status check below fails.
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(fds[1], 1);
    // Has to be a named string, because envp points into its buffer until execve has copied it.
    // The same holds for `path`.
    std::string db = "TOLVAN_DB_PATH=" + (dir.path() / "z.db").string();
    char ctx[] = "TOLVAN_THOUGHT_CONTEXT_JSON={\"scope\":{}}";
    // The server gets these two variables and nothing else from the test's environment.
    char* envp[] = {db.data(), ctx, nullptr};
    std::string path = std::string(ZINTH_BIN_DIR) + "/tolvan_thought_mcp";
    char* argv[] = {path.data(), nullptr};
    ::execve(path.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by SIGPIPE would show here, as a process killed by a signal did not exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(McpRuntime, OverlongLinesAreDropped) {
  // The cap is exercised on the line reader itself with a small limit.
  std::string text = std::string(40, 'x') + "\nshort\r\nlast";
  // The stream reads straight from the string's buffer, so `text` must stay alive and unchanged
  // until fclose.
  std::FILE* f = ::fmemopen(text.data(), text.size(), "r");
  std::string line;
  bool too_long = false;
  // An overlong line still returns true, with the flag set and no text, so the caller can go on.
  // The rest of the line has been consumed: the next call starts at "short" and not among the x's.
  ASSERT_TRUE(mcp::read_line(f, line, too_long, 16));
  EXPECT_TRUE(too_long);
  EXPECT_EQ(line, "");
  ASSERT_TRUE(mcp::read_line(f, line, too_long, 16));
  // The flag is cleared again by the next good line.
  EXPECT_FALSE(too_long);
  EXPECT_EQ(line, "short");
  ASSERT_TRUE(mcp::read_line(f, line, too_long, 16));
  EXPECT_EQ(line, "last");
  // False means the end of input, and it comes only after the unfinished last line has been handed
  // out.
  EXPECT_FALSE(mcp::read_line(f, line, too_long, 16));
  std::fclose(f);
}

TEST(McpRuntime, LoneSurrogateEscapesAreReadAsReplacementCharacters) {
  // Raw strings, so the function sees the escapes as written. Halves without a partner are
  // replaced whatever the case of their hex digits, and a proper pair stays. In "d" the backslash
  // is itself escaped, so what follows is plain text and must not be touched.
  EXPECT_EQ(mcp::replace_lone_surrogates(R"({"a":"\ud800","b":"x\uDC00y","c":"\ud83d\ude00","d":"\\ud800","e":"\u00e9"})"),
            R"({"a":"\ufffd","b":"x\ufffdy","c":"\ud83d\ude00","d":"\\ud800","e":"\u00e9"})");
  EXPECT_EQ(mcp::replace_lone_surrogates(R"(["\ud800\u0041","\udbff)"), R"(["\ufffd\u0041","\ufffd)");
  // Each call is answered; the lone halves reach the tool as U+FFFD.
  auto r = serve(kReader,
                 "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"get_reader_state\","
                 "\"arguments\":{\"q\":\"\\ud800\"}}}\n"
                 "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"NOPE\\udc00\"}}\n");
  auto lines = r.messages();
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0]["id"], 1);
  EXPECT_EQ(lines[0]["result"]["structuredContent"]["bookId"], "b1");
  EXPECT_EQ(lines[1]["result"]["structuredContent"]["error"], "tool_not_found");
}
