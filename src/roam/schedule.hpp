#pragma once
// The SM-2 style schedule of one answer, without the database.
#include <cstdint>
#include <optional>

#include "roam/models.hpp"

namespace roam::schedule {

// The longest interval a card can get (about a hundred years), so that a due
// day always stays inside the calendar range of the date functions.
inline constexpr int64_t kMaxIntervalDays = 36'500;

inline constexpr int64_t kGradeRemember = 4;
inline constexpr int64_t kGradeForget = 2;

struct Graded {
  double ease_factor = 0;
  int64_t repetitions = 0;
  int64_t interval_days = 0;
  int64_t lapses = 0;
};

// Adds 1, staying at the largest 64-bit integer.
int64_t saturating_increment(int64_t v);
// `stored_interval` (taken as 1 when below 1) times `ease_factor`, rounded
// half away from zero, at least 1, converted with a checked double-to-int64
// step and capped at kMaxIntervalDays.
int64_t grown_interval(int64_t stored_interval, double ease_factor);
// The ease factor after a grade q: ((0.1 - t) + ease) with
// t = (0.02 d + 0.08) d, d = 5 - q; never below 1.3.
double next_ease_factor(double ease_factor, int64_t grade);
// The new counters, interval and ease factor of a graded answer.
Graded grade(const RoamReviewStateRow& state, int64_t grade);

}  // namespace roam::schedule
