#pragma once
// Typed reads of result columns: a value of another storage class than the
// one asked for (a NULL where text is required, text where an integer is
// expected) is an error with the binding's text instead of SQLite's silent
// conversion.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace core::sql_column {

using core::sql::Statement;

// "Invalid column type Null at index: 0, name: day"
std::string invalid_type_text(const Statement& st, int col);

Result<std::string> text(const Statement& st, int col);
// NULL gives none.
Result<std::optional<std::string>> opt_text(const Statement& st, int col);
Result<int64_t> i64(const Statement& st, int col);
// An INTEGER that does not fit 32 bits is an error too.
Result<int32_t> i32(const Statement& st, int col);
// NULL gives none.
Result<std::optional<int64_t>> opt_i64(const Statement& st, int col);
// A REAL column; an INTEGER value is accepted and widened.
Result<double> f64(const Statement& st, int col);

// The binding's text for a single-row query that found nothing.
inline constexpr const char* kNoRows = "Query returned no rows";

// The same reads into existing fields, for a row function that fills a
// record member by member:
//   if (auto r = c.text(0, rec.id); !r) return core::fail(r.error());
class Reader {
 public:
  explicit Reader(const Statement& st) : st_(st) {}

  Status text(int col, std::string& out) const { return assign(sql_column::text(st_, col), out); }
  Status opt_text(int col, std::optional<std::string>& out) const {
    return assign(sql_column::opt_text(st_, col), out);
  }
  Status i64(int col, int64_t& out) const { return assign(sql_column::i64(st_, col), out); }
  Status i32(int col, int32_t& out) const { return assign(sql_column::i32(st_, col), out); }
  Status opt_i64(int col, std::optional<int64_t>& out) const { return assign(sql_column::opt_i64(st_, col), out); }
  Status f64(int col, double& out) const { return assign(sql_column::f64(st_, col), out); }

 private:
  template <class T>
  static Status assign(Result<T> v, T& out) {
    if (!v) return fail(std::move(v).error());
    out = std::move(*v);
    return {};
  }
  const Statement& st_;
};

}  // namespace core::sql_column
