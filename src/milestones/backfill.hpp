#pragma once
// Derives a year's milestone events from the stored data before a listing:
// finished books from `books.completed_at`, reading hours and streaks from
// the daily statistics. Inserts are idempotent through the (kind, key)
// unique index; nothing is ever updated or deleted.
#include <cstdint>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace milestones::commands {

core::Status backfill_finish_events(core::sql::Connection& conn, int32_t year);
core::Status backfill_year_events(core::sql::Connection& conn, int32_t year);

// Thresholds, in the order they are tried.
inline constexpr int64_t kHoursThresholds[] = {10, 50, 100};
inline constexpr int64_t kStreakThresholds[] = {7, 14, 30};

}  // namespace milestones::commands
