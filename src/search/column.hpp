#pragma once
// Typed reads of result columns: a value of another storage class (a NULL
// where text is required, text where an integer is expected) is an error
// that fails the whole query instead of a silent conversion.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace search::column {

class Reader {
 public:
  explicit Reader(const core::sql::Statement& st) : st_(st) {}

  core::Status text(int col, std::string& out) const;
  core::Status opt_text(int col, std::optional<std::string>& out) const;
  core::Status i64(int col, int64_t& out) const;
  core::Status i32(int col, int32_t& out) const;
  core::Status opt_i64(int col, std::optional<int64_t>& out) const;
  core::Status f64(int col, double& out) const;

 private:
  core::Status wrong_type(int col) const;
  const core::sql::Statement& st_;
};

}  // namespace search::column
