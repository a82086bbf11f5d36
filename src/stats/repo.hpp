#pragma once
// Statements over `reading_daily` and `reading_daily_books`, and the
// annotation counts of a range summary.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "stats/models.hpp"

namespace stats::repo {

// One delta as the repository applies it: the day text and book ids are
// borrowed from the decoded arguments, the counts are already raised to 0.
struct PreparedDelta {
  const std::string* day = nullptr;
  const std::vector<std::string>* book_ids = nullptr;
  int64_t active_ms = 0;
  int64_t sessions = 0;
  int64_t updated_at = 0;
};

struct Totals {
  int64_t active_ms = 0;
  int64_t sessions = 0;
  int64_t active_days = 0;
};

struct AnnotationCounts {
  int64_t highlight_count = 0;
  int64_t note_count = 0;
  int64_t note_chars = 0;
};

// All deltas in one transaction: either every one is stored or none.
core::Status apply_daily_deltas(core::sql::Connection& conn, const std::vector<PreparedDelta>& deltas);
core::Result<std::vector<DailyStatDto>> list_daily_between(core::sql::Connection& conn, const std::string& first_day,
                                                           const std::string& last_day);
core::Result<Totals> totals_between(core::sql::Connection& conn, const std::string& first_day,
                                    const std::string& last_day);
core::Result<int64_t> distinct_books_between(core::sql::Connection& conn, const std::string& first_day,
                                             const std::string& last_day);
core::Result<AnnotationCounts> annotation_counts(core::sql::Connection& conn, int64_t start_ms, int64_t end_ms);

}  // namespace stats::repo
