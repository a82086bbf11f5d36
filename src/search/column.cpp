/*
 * Reads columns of the current row into typed variables and insists on the stored type, where
 * SQLite itself would convert silently. Each reader checks the type first and writes to `out` only
 * when the check passes, so a failed read leaves the caller's variable unchanged.
 */
#include "search/column.hpp"

#include <limits>

namespace search::column {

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

core::Status Reader::wrong_type(int col) const {
  const char* name = sqlite3_column_name(st_.raw(), col);
  // The name can be null when SQLite runs out of memory, and building a string from a null pointer
  // is undefined.
  return core::fail(std::string("Invalid column type ") + type_name(st_.column_type(col)) +
                    " at index: " + std::to_string(col) + ", name: " + (name != nullptr ? name : ""));
}

core::Status Reader::text(int col, std::string& out) const {
  if (st_.column_type(col) != SQLITE_TEXT) return wrong_type(col);
  out = st_.get_text(col);
  return {};
}

core::Status Reader::opt_text(int col, std::optional<std::string>& out) const {
  if (st_.is_null(col)) {
    // Clears a value the caller's variable may still hold from an earlier row.
    out.reset();
    return {};
  }
  if (st_.column_type(col) != SQLITE_TEXT) return wrong_type(col);
  out = st_.get_text(col);
  return {};
}

core::Status Reader::i64(int col, int64_t& out) const {
  if (st_.column_type(col) != SQLITE_INTEGER) return wrong_type(col);
  out = st_.get_int64(col);
  return {};
}

core::Status Reader::i32(int col, int32_t& out) const {
  if (st_.column_type(col) != SQLITE_INTEGER) return wrong_type(col);
  const int64_t v = st_.get_int64(col);
  // The value is read at full width and checked before narrowing, so 2147483648 is an error and
  // does not wrap to a negative number.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return core::fail("Integer " + std::to_string(v) + " out of range at index " + std::to_string(col));
  }
  out = static_cast<int32_t>(v);
  return {};
}

core::Status Reader::opt_i64(int col, std::optional<int64_t>& out) const {
  if (st_.is_null(col)) {
    out.reset();
    return {};
  }
  if (st_.column_type(col) != SQLITE_INTEGER) return wrong_type(col);
  out = st_.get_int64(col);
  return {};
}

core::Status Reader::f64(int col, double& out) const {
  const int t = st_.column_type(col);
  // Integers are accepted as well, since a whole number such as 2 can be stored as one; text and
  // NULL are still refused.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return wrong_type(col);
  out = st_.get_double(col);
  return {};
}

}  // namespace search::column
