// tolvan_thought_mcp: the thought tool server over the user's reading life.
#include <cstdio>

#include "db/connection_pool.hpp"
#include "mcp/runtime.hpp"
#include "mcp/startup.hpp"
#include "mcp/thought/server.hpp"

// Reads the settings from the environment, builds the state and serves calls over stdin and stdout
// until the loop returns.
int main() {
  mcp::prepare_process();
  std::string cause;
  auto db_path = mcp::read_env("TOLVAN_DB_PATH", cause);
  // The code below dereferences the value without another test, so it relies on startup_failure
  // not returning. The same holds for the context checks.
  if (!db_path) mcp::startup_failure("TOLVAN_DB_PATH missing", cause);
  std::string ignored;
  // Optional: without it the server still runs, and vector_search_book answers
  // vectors_dir_missing.
  auto vectors_dir = mcp::read_env("TOLVAN_VECTORS_DIR", ignored);
  auto context_text = mcp::read_env("TOLVAN_THOUGHT_CONTEXT_JSON", cause);
  if (!context_text) mcp::startup_failure("TOLVAN_THOUGHT_CONTEXT_JSON missing", cause);
  auto context = mcp::parse_thought_context(*context_text);
  if (!context) mcp::startup_failure("TOLVAN_THOUGHT_CONTEXT_JSON invalid", context.error());

  mcp::thought::ServerState state;
  state.db_path = std::move(*db_path);
  state.vectors_dir = vectors_dir.value_or("");
  state.context = std::move(*context);

  mcp::ServerSpec spec;
  spec.name = "tolvan_thought";
  spec.answer_without_id = false;
  spec.tools_list = [] { return mcp::thought::tools_list(); };
  // Holds the state by reference, so the state must outlive the loop. One state serves every call,
  // which lets hit ids from earlier calls share a single evidence store.
  spec.call_tool = [&state](const std::string& name, const mcp::Json& args) {
    return mcp::thought::handle_tool_call(state, name, args);
  };
  // Tool calls reuse their database connections while the server runs.
  db::ConnectionPool pool;
  mcp::run_loop(spec, stdin, stdout);
  return 0;
}
