#pragma once
// Local calendar days for the statistics and conversation tools: day keys,
// local midnights (refusing midnights that do not exist or exist twice),
// calendar steps, and RFC 3339 instants.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mcp::local_time {

struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
};

// The local date at `ms`; today's when the instant cannot be represented.
Date date_of(int64_t ms);
std::string day_key(const Date& d);
std::string to_local_day_key(int64_t ms);
// "YYYY-MM-DD" (digits and hyphens, a real date).
std::optional<Date> parse_day_key(std::string_view s);
// `d` moved by whole calendar days.
Date add_days(const Date& d, int days);
// Local midnight at the start of `d`, when it exists exactly once.
std::optional<int64_t> local_midnight_ms(const Date& d);
std::optional<int64_t> local_day_start_ms(std::string_view day);
// The same local wall-clock time `days` calendar days before `ms` (falls back
// to a fixed step when that time does not exist).
int64_t same_time_days_before(int64_t ms, int days);
// An RFC 3339 date and time ("2025-01-01T10:30:00+08:00", "…Z", fractions
// allowed) in ms since the epoch; fractions of a millisecond dropped.
std::optional<int64_t> parse_rfc3339_ms(std::string_view s);

}  // namespace mcp::local_time
