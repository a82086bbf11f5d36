/*
 * Checks how typed column reads treat SQLite's five storage classes. Each case selects one literal
 * through a private in-memory database and reads it with the strict, optional and numeric readers,
 * comparing either success or the exact error text. The second test looks at the values
 * themselves: widening to double, the 32-bit range, and what a failed read does to its target.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/sql_column.hpp"

namespace col = core::sql_column;

namespace {

// One row of SELECT `expr` AS v, stepped and ready to read.
struct Row {
  explicit Row(const std::string& expr) {
    conn = *core::sql::Connection::open(":memory:");
    st = *conn.prepare("SELECT " + expr + " AS v");
    EXPECT_TRUE(*st.step());
  }
  // Declared before the statement so that it is destroyed after it: members go in reverse order,
  // and the statement belongs to this connection.
  core::sql::Connection conn;
  core::sql::Statement st;
};

template <class T>
std::string outcome(const core::Result<T>& r) {
  return r ? "ok" : r.error();
}

}  // namespace

TEST(SqlColumn, StorageClassesAndTheirTexts) {
  struct Case {
    const char* expr;
    const char* text;
    const char* opt_text;
    const char* i64;
    const char* f64;
  };
  const Case cases[] = {
      {"'a'", "ok", "ok", "Invalid column type Text at index: 0, name: v", "Invalid column type Text at index: 0, name: v"},
      {"NULL", "Invalid column type Null at index: 0, name: v", "ok", "Invalid column type Null at index: 0, name: v",
       "Invalid column type Null at index: 0, name: v"},
      {"7", "Invalid column type Integer at index: 0, name: v", "Invalid column type Integer at index: 0, name: v",
       "ok", "ok"},
      {"1.5", "Invalid column type Real at index: 0, name: v", "Invalid column type Real at index: 0, name: v",
       "Invalid column type Real at index: 0, name: v", "ok"},
      {"x'00'", "Invalid column type Blob at index: 0, name: v", "Invalid column type Blob at index: 0, name: v",
       "Invalid column type Blob at index: 0, name: v", "Invalid column type Blob at index: 0, name: v"},
  };
  for (const auto& c : cases) {
    Row r(c.expr);
    EXPECT_EQ(outcome(col::text(r.st, 0)), c.text) << c.expr;
    EXPECT_EQ(outcome(col::opt_text(r.st, 0)), c.opt_text) << c.expr;
    EXPECT_EQ(outcome(col::i64(r.st, 0)), c.i64) << c.expr;
    // The optional reader differs from the strict one only for NULL, so it needs no column of its
    // own in the table.
    EXPECT_EQ(outcome(col::opt_i64(r.st, 0)), std::string(c.expr) == "NULL" ? "ok" : c.i64) << c.expr;
    EXPECT_EQ(outcome(col::f64(r.st, 0)), c.f64) << c.expr;
  }
}

TEST(SqlColumn, ValuesWideningAndRange) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; it reads as 2^53 instead of failing.
  EXPECT_EQ(*col::f64(Row("9007199254740993").st, 0), 9007199254740992.0);
  EXPECT_EQ(*col::opt_text(Row("NULL").st, 0), std::nullopt);
  EXPECT_EQ(*col::opt_i64(Row("-4").st, 0), -4);
  EXPECT_EQ(*col::i32(Row("-2147483648").st, 0), INT32_MIN);
  // One above INT32_MAX, the first value refused, while the line before takes INT32_MIN itself.
  EXPECT_EQ(col::i32(Row("2147483648").st, 0).error(), "Integer 2147483648 out of range at index 0");
  EXPECT_EQ(col::i32(Row("'1'").st, 0).error(), "Invalid column type Text at index: 0, name: v");

  // The reader leaves the field alone when the value does not fit.
  Row r("'text'");
  const col::Reader reader(r.st);
  int64_t n = 3;
  EXPECT_EQ(reader.i64(0, n).error(), "Invalid column type Text at index: 0, name: v");
  EXPECT_EQ(n, 3);
  std::optional<std::string> s = "old";
  ASSERT_TRUE(reader.opt_text(0, s).has_value());
  EXPECT_EQ(s, "text");
}
