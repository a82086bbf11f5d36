/*
 * Reads a column of the current row only when its storage class is an accepted one, and answers an
 * error text otherwise. The optional reads test for NULL first, which the plain reads would
 * refuse, and hand any other value on to them. i32 narrows what i64 has read.
 */
#include "core/sql_column.hpp"

#include <limits>

namespace core::sql_column {

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

std::string invalid_type_text(const Statement& st, int col) {
  const char* name = sqlite3_column_name(st.raw(), col);
  return std::string("Invalid column type ") + type_name(st.column_type(col)) + " at index: " + std::to_string(col) +
         ", name: " + (name != nullptr ? name : "");
}

Result<std::string> text(const Statement& st, int col) {
  // The class is asked before the value is read: SQLite converts on a mismatched read, and the
  // type it reports after a conversion is undefined.
  if (st.column_type(col) != SQLITE_TEXT) return fail(invalid_type_text(st, col));
  return st.get_text(col);
}

Result<std::optional<std::string>> opt_text(const Statement& st, int col) {
  if (st.is_null(col)) return std::optional<std::string>{};
  auto v = text(st, col);
  if (!v) return fail(std::move(v).error());
  return std::optional<std::string>(std::move(*v));
}

Result<int64_t> i64(const Statement& st, int col) {
  if (st.column_type(col) != SQLITE_INTEGER) return fail(invalid_type_text(st, col));
  return st.get_int64(col);
}

Result<int32_t> i32(const Statement& st, int col) {
  auto v = i64(st, col);
  if (!v) return fail(std::move(v).error());
  // Tested on the 64-bit value, before the cast could change it: 2147483647 passes, 2147483648 is
  // answered as an error that names the number.
  if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return fail("Integer " + std::to_string(*v) + " out of range at index " + std::to_string(col));
  }
  return static_cast<int32_t>(*v);
}

Result<std::optional<int64_t>> opt_i64(const Statement& st, int col) {
  if (st.is_null(col)) return std::optional<int64_t>{};
  auto v = i64(st, col);
  if (!v) return fail(std::move(v).error());
  return std::optional<int64_t>(*v);
}

Result<double> f64(const Statement& st, int col) {
  const int t = st.column_type(col);
  if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return fail(invalid_type_text(st, col));
  return st.get_double(col);
}

}  // namespace core::sql_column
