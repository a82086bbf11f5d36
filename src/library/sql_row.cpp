#include "library/sql_row.hpp"

#include <sqlite3.h>

namespace library::sql_row {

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

std::string mismatch(const Statement& s, int col) {
  const char* name = sqlite3_column_name(s.raw(), col);
  return std::string("column `") + (name != nullptr ? name : "?") + "` (index " + std::to_string(col) +
         ") holds a value of type " + type_name(s.column_type(col)) + " that does not fit its field";
}

}  // namespace

core::Result<std::string> text(const Statement& s, int col) {
  if (s.column_type(col) != SQLITE_TEXT) return core::fail(mismatch(s, col));
  return s.get_text(col);
}

core::Result<std::optional<std::string>> opt_text(const Statement& s, int col) {
  if (s.is_null(col)) return std::optional<std::string>{};
  auto v = text(s, col);
  if (!v) return core::fail(v.error());
  return std::optional<std::string>(std::move(*v));
}

core::Result<int64_t> i64(const Statement& s, int col) {
  if (s.column_type(col) != SQLITE_INTEGER) return core::fail(mismatch(s, col));
  return s.get_int64(col);
}

core::Result<std::optional<int64_t>> opt_i64(const Statement& s, int col) {
  if (s.is_null(col)) return std::optional<int64_t>{};
  auto v = i64(s, col);
  if (!v) return core::fail(v.error());
  return std::optional<int64_t>(*v);
}

core::Result<double> f64(const Statement& s, int col) {
  const int t = s.column_type(col);
  if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return core::fail(mismatch(s, col));
  return s.get_double(col);
}

}  // namespace library::sql_row
