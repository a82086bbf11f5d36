#pragma once
// Typed reads of result columns: a value of the wrong storage class is an
// error instead of a silent conversion.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace library::sql_row {

using core::sql::Statement;

core::Result<std::string> text(const Statement& s, int col);
core::Result<std::optional<std::string>> opt_text(const Statement& s, int col);
core::Result<int64_t> i64(const Statement& s, int col);
core::Result<std::optional<int64_t>> opt_i64(const Statement& s, int col);
// Integer or real.
core::Result<double> f64(const Statement& s, int col);

}  // namespace library::sql_row
