// tolvan_reader_mcp: the reader tool server over the book open in the reader.
#include <cstdio>

#include "db/connection_pool.hpp"
#include "mcp/reader/server.hpp"
#include "mcp/runtime.hpp"
#include "mcp/startup.hpp"

int main() {
  mcp::prepare_process();
  std::string cause;
  auto db_path = mcp::read_env("TOLVAN_DB_PATH", cause);
  // The dereferences further down rely on startup_failure not returning. Each variable is checked
  // before the next is read, so the first one missing is the one reported.
  if (!db_path) mcp::startup_failure("TOLVAN_DB_PATH missing", cause);
  auto vectors_dir = mcp::read_env("TOLVAN_VECTORS_DIR", cause);
  if (!vectors_dir) mcp::startup_failure("TOLVAN_VECTORS_DIR missing", cause);
  auto context_text = mcp::read_env("TOLVAN_READER_CONTEXT_JSON", cause);
  if (!context_text) mcp::startup_failure("TOLVAN_READER_CONTEXT_JSON missing", cause);
  auto context = mcp::parse_reader_context(*context_text);
  if (!context) mcp::startup_failure("TOLVAN_READER_CONTEXT_JSON invalid", context.error());

  mcp::reader::ServerState state;
  state.db_path = std::move(*db_path);
  state.vectors_dir = std::move(*vectors_dir);
  state.context = std::move(*context);

  mcp::ServerSpec spec;
  spec.name = "tolvan_reader";
  spec.answer_without_id = true;
  spec.tools_list = [] { return mcp::reader::tools_list(); };
  // The lambda holds a reference to state, which must stay alive until run_loop returns. One state
  // serves the whole run, so citations from earlier calls remain in its evidence store.
  spec.call_tool = [&state](const std::string& name, const mcp::Json& args) {
    return mcp::reader::handle_tool_call(state, name, args);
  };
  // Tool calls reuse their database connections while the server runs.
  db::ConnectionPool pool;
  mcp::run_loop(spec, stdin, stdout);
  return 0;
}
