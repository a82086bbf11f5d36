/*
 * Works out the next review state from the old one and a grade, using nothing but its arguments.
 * Remembering gives intervals of 1, 2 and 5 days and then multiplies the last one; forgetting
 * starts the run again.
 */
#include "roam/schedule.hpp"

#include <cmath>
#include <limits>

namespace roam::schedule {

int64_t saturating_increment(int64_t v) { return v == std::numeric_limits<int64_t>::max() ? v : v + 1; }

int64_t grown_interval(int64_t stored_interval, double ease_factor) {
  const double base = stored_interval < 1 ? 1.0 : static_cast<double>(stored_interval);
  double x = std::round(base * ease_factor);
  // NaN fails every comparison, so it needs its own test before the cast below, which would be
  // undefined for it.
  if (std::isnan(x) || x < 1.0) x = 1.0;
  // Anything at or above the cap (infinity included) is the cap; below it
  // the value is a whole number well inside the int64 range.
  if (x >= static_cast<double>(kMaxIntervalDays)) return kMaxIntervalDays;
  return static_cast<int64_t>(x);
}

double next_ease_factor(double ease_factor, int64_t grade) {
  const double d = static_cast<double>(5 - grade);
  const double t = (0.02 * d + 0.08) * d;
  const double e = (0.1 - t) + ease_factor;
  return e > 1.3 ? e : 1.3;
}

Graded grade(const RoamReviewStateRow& state, int64_t q) {
  Graded g;
  if (q == kGradeRemember) {
    g.repetitions = saturating_increment(state.repetitions);
    g.lapses = state.lapses;
    switch (g.repetitions) {
      case 1: g.interval_days = 1; break;
      case 2: g.interval_days = 2; break;
      case 3: g.interval_days = 5; break;
      // Uses the factor from before this answer: 5 days at 2.5 give 12.5, rounded to 13.
      default: g.interval_days = grown_interval(state.interval_days, state.ease_factor);
    }
  } else {
    g.repetitions = 0;
    g.interval_days = 1;
    g.lapses = saturating_increment(state.lapses);
  }
  g.ease_factor = next_ease_factor(state.ease_factor, q);
  return g;
}

}  // namespace roam::schedule
