/*
 * Builds on a data folder from the library tests: rows are written by SQL or through commands,
 * then a tool server is started as a separate process that finds the same database through its
 * environment. thought() and reader() each wrap one tool call and pass it to run(), which unpacks
 * the replies. Data must be written before the call, since each run starts a new process that ends
 * with its input.
 */
#pragma once
// A data folder filled through the real commands, and the tool servers run
// against it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/support.hpp"
#include "mcp/server_process.hpp"

namespace mcp_test {

class Library : public testlib::DataDir {
 public:
  void add_book(const std::string& id, const std::string& title, const std::optional<std::string>& author,
                int64_t created, int64_t updated, std::optional<int64_t> last_opened = std::nullopt) {
    auto c = db();
    auto st = c.prepare(
        "INSERT INTO books (id, title, author, format, rel_path, size, created_at, updated_at, last_opened_at) "
        "VALUES (?1, ?2, ?3, 'epub', 'books/x', 0, ?4, ?5, ?6)");
    // A failed ASSERT leaves only this helper, so the calling test goes on without the row. It
    // also needs a function returning void.
    ASSERT_TRUE(st);
    st->bind(1, id).bind(2, title).bind(3, author).bind(4, created).bind(5, updated).bind(6, last_opened);
    ASSERT_TRUE(st->run());
  }

  // Creates an annotation through the reader command; returns its record.
  Json annotate(const std::string& book, const std::string& type, const Json& extra = Json::object()) {
    Json args = {{"bookId", book},
                 {"type", type},
                 {"range", {{"start", {{"payload", {{"cfi", " epubcfi(/6/2) "}}}}}, {"end", "e"}}},
                 {"style", {{"colorSlot", 1}, {"kind", "highlight"}}}};
    // Replaces whole top-level keys and does not merge below them: an `extra` with a "style" must
    // bring both colorSlot and kind.
    args.update(extra);
    return call("reader_create_annotation", {{"args", args}});
  }

  void sql(const std::string& text) {
    auto c = db();
    auto r = c.exec(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error();
  }

  // The two servers read their context from different variables, so the caller names the one to
  // set. The context travels as JSON text.
  std::map<std::string, std::optional<std::string>> env(const std::string& context_var, const Json& context) const {
    return {{"TOLVAN_DB_PATH", state().db_path.string()},
            {"TOLVAN_VECTORS_DIR", state().vectors_dir.string()},
            {context_var, context.dump()}};
  }

  // The structured content of each reply to `lines`, in order.
  std::vector<Json> run(const std::string& program, const std::string& context_var, const Json& context,
                        const std::string& lines) {
    Ran r = run_server(program, env(context_var, context), lines);
    // EXPECT and not ASSERT, because this method returns a value.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<Json> out;
    // Each output line must be a result. An error reply has no "result", and reading a missing key
    // of a const Json is not allowed.
    for (const auto& m : r.messages()) out.push_back(m["result"]["structuredContent"]);
    return out;
  }
  Json thought(const std::string& name, const Json& args = Json::object(),
               const Json& context = Json{{"scope", Json::object()}}) {
    auto r = run("tolvan_thought_mcp", "TOLVAN_THOUGHT_CONTEXT_JSON", context, call_line(1, name, args));
    // A missing or surplus reply gives a plain string, so the test's comparison fails with a
    // readable value instead of reading past the end of the list.
    return r.size() == 1 ? r[0] : Json("<no reply>");
  }
  Json reader(const std::string& name, const Json& args, const Json& context) {
    auto r = run("tolvan_reader_mcp", "TOLVAN_READER_CONTEXT_JSON", context, call_line(1, name, args));
    return r.size() == 1 ? r[0] : Json("<no reply>");
  }
};

}  // namespace mcp_test
