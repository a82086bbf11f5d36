/*
 * Reads SQLite columns strictly: each reader checks the stored type of the value before fetching
 * it and fails with a descriptive text on a mismatch, where SQLite itself would convert silently.
 * Column indexes start at 0.
 */
#include "stats/column.hpp"

namespace stats::column {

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

// A NULL in column 2 named "day" gives "Invalid column type Null at index: 2, name: day". SQLite
// may return a null name, which must not reach the string concatenation.
std::string invalid_type_text(const core::sql::Statement& st, int col) {
  const char* name = sqlite3_column_name(st.raw(), col);
  return std::string("Invalid column type ") + type_name(st.column_type(col)) + " at index: " + std::to_string(col) +
         ", name: " + (name != nullptr ? name : "");
}

core::Result<std::string> text(const core::sql::Statement& st, int col) {
  if (st.column_type(col) != SQLITE_TEXT) return core::fail(invalid_type_text(st, col));
  return st.get_text(col);
}

core::Result<std::optional<std::string>> opt_text(const core::sql::Statement& st, int col) {
  const int t = st.column_type(col);
  if (t == SQLITE_NULL) return std::optional<std::string>{};
  if (t != SQLITE_TEXT) return core::fail(invalid_type_text(st, col));
  return std::optional<std::string>(st.get_text(col));
}

core::Result<int64_t> i64(const core::sql::Statement& st, int col) {
  if (st.column_type(col) != SQLITE_INTEGER) return core::fail(invalid_type_text(st, col));
  return st.get_int64(col);
}

core::Result<double> f64(const core::sql::Statement& st, int col) {
  const int t = st.column_type(col);
  if (t == SQLITE_FLOAT) return st.get_double(col);
  // Whole numbers are accepted too, so 3 reads as 3.0; beyond 2^53 the conversion may round.
  if (t == SQLITE_INTEGER) return static_cast<double>(st.get_int64(col));
  return core::fail(invalid_type_text(st, col));
}

}  // namespace stats::column
