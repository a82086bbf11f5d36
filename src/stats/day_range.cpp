/*
 * Builds day keys whose text order is date order for years 0 to 9999.
 */
#include "stats/day_range.hpp"

#include <cstdio>

namespace stats {

std::string year_text(int32_t year) {
  // Room for "-2147483648" and its terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(year));  // "-005" for -5: the sign counts
  return buf;
}

DayRange year_day_range(int32_t year) {
  const std::string y = year_text(year);
  return DayRange{y + "-01-01", y + "-12-31"};
}

}  // namespace stats
