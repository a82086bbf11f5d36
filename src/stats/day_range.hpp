#pragma once
// First and last day key of a calendar year: the year with at least four
// digits (a minus sign counts toward the four), then "-01-01" / "-12-31".
#include <cstdint>
#include <string>

namespace stats {

struct DayRange {
  std::string first;
  std::string last;
};

std::string year_text(int32_t year);
DayRange year_day_range(int32_t year);

}  // namespace stats
