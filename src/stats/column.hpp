#pragma once
// Strict column reads for the statistics, milestone and review statements:
// a value of another storage class than the one asked for is an error with
// the binding's display text, instead of SQLite's silent conversion.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace stats::column {

// "Invalid column type Null at index: 0, name: day"
std::string invalid_type_text(const core::sql::Statement& st, int col);

core::Result<std::string> text(const core::sql::Statement& st, int col);
core::Result<std::optional<std::string>> opt_text(const core::sql::Statement& st, int col);
core::Result<int64_t> i64(const core::sql::Statement& st, int col);
// A REAL column; an INTEGER value is accepted and widened.
core::Result<double> f64(const core::sql::Statement& st, int col);

// The binding's text for a single-row query that found nothing.
inline constexpr const char* kNoRows = "Query returned no rows";

}  // namespace stats::column
