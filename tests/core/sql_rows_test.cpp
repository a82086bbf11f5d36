/*
 * Checks the helpers that walk a statement's rows: collecting them all, taking the first, and
 * calling a function for each. Every query in the table is run through both collect and query_one,
 * which shows where they part: a bad later row fails the first but is never reached by the second.
 * Results are turned into short texts so that values, absence and errors compare in one table.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/sql_column.hpp"
#include "core/sqlite.hpp"

namespace {

using core::sql::Statement;

core::Result<int64_t> read_v(const Statement& st) { return core::sql_column::i64(st, 0); }

// The rows' values joined by ",", or the error.
std::string outcome(const core::Result<std::vector<int64_t>>& r) {
  // The prefix keeps a failure apart from a list of values; no rows at all gives an empty text.
  if (!r) return "error: " + r.error();
  std::string out;
  for (int64_t v : *r) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

std::string outcome(const core::Result<std::optional<int64_t>>& r) {
  if (!r) return "error: " + r.error();
  // The first star opens the result, the second the optional inside it; a query without rows is a
  // success that holds nothing.
  return *r ? std::to_string(**r) : "none";
}

}  // namespace

TEST(SqlRows, CollectAndQueryOne) {
  struct Case {
    const char* sql;
    const char* all;
    const char* first;
  };
  const Case cases[] = {
      {"SELECT column1 AS v FROM (VALUES (3), (1), (2))", "3,1,2", "3"},
      {"SELECT 1 AS v WHERE 0", "", "none"},
      // A row that does not read fails the walk with the read's text.
      {"SELECT column1 AS v FROM (VALUES (1), ('x'))", "error: Invalid column type Text at index: 0, name: v", "1"},
      {"SELECT 'x' AS v", "error: Invalid column type Text at index: 0, name: v",
       "error: Invalid column type Text at index: 0, name: v"},
      // A step that fails after some rows gives its error, not the rows read so far.
      {"SELECT abs(column1) AS v FROM (VALUES (1), (-9223372036854775807 - 1))", "error: integer overflow", "1"},
  };
  auto conn = core::sql::Connection::open(":memory:");
  ASSERT_TRUE(conn) << conn.error();
  for (const auto& c : cases) {
    auto all = conn->prepare(c.sql);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(outcome(core::sql::collect<int64_t>(*all, read_v)), c.all) << c.sql;
    // Prepared afresh because collect has already stepped the other statement through its rows.
    auto first = conn->prepare(c.sql);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(outcome(core::sql::query_one<int64_t>(*first, read_v)), c.first) << c.sql;
  }
}

TEST(SqlRows, ForEachRowStopsAtTheFirstRefusal) {
  auto conn = core::sql::Connection::open(":memory:");
  ASSERT_TRUE(conn) << conn.error();
  auto st = conn->prepare("SELECT column1 AS v FROM (VALUES (1), (2), (3))");
  ASSERT_TRUE(st) << st.error();
  std::vector<int64_t> seen;
  auto walked = core::sql::for_each_row(*st, [&](const Statement& row) -> core::Status {
    // Recorded before the refusal, so the refused row 2 is in the list and row 3 must not be.
    seen.push_back(row.get_int64(0));
    if (seen.size() == 2) return core::fail("enough");
    return {};
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), "enough");
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
}
