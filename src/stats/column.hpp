#pragma once
// The typed column reads under their older name; they live in
// core/sql_column.hpp. Kept only while src/roam/repo.cpp still includes this.
#include "core/sql_column.hpp"

namespace stats {
namespace column = core::sql_column;
}  // namespace stats
