/*
 * Converts between millisecond instants, local calendar dates and RFC 3339 text. Local results
 * come from localtime_r and mktime and so depend on the process time zone; add_days and
 * parse_rfc3339_ms do their arithmetic without one. Text that does not parse and midnights that
 * are not unique give nullopt, while date_of and same_time_days_before fall back to another value.
 */
#include "mcp/local_time.hpp"

#include <cstdio>
#include <ctime>

namespace mcp::local_time {

namespace {

// Plain division rounds toward zero, which would put -1 ms into second 0. Rounding down gives
// second -1, the last one of 1969.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int64_t y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : d[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its counted year.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the counted year is 1969: era 4, yoe 369, doy 306, doe 135080. Then 4 * 146097
  // + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// out is written only when all n characters exist and are digits.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::optional<Date> local_date(int64_t ms) {
  const time_t t = static_cast<time_t>(floor_div(ms, 1000));
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

}  // namespace

Date date_of(int64_t ms) {
  if (auto d = local_date(ms)) return *d;
  return *local_date(static_cast<int64_t>(std::time(nullptr)) * 1000);
}

std::string day_key(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string to_local_day_key(int64_t ms) { return day_key(date_of(ms)); }

std::optional<Date> parse_day_key(std::string_view s) {
  Date d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!digits(s, 0, 4, d.year) || !digits(s, 5, 2, d.month) || !digits(s, 8, 2, d.day)) return std::nullopt;
  // The month is tested first because days_in_month indexes its table with it. 2023-02-29 is
  // refused, 2024-02-29 accepted.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month)) return std::nullopt;
  return d;
}

Date add_days(const Date& d, int days) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  // The day may leave the month; timegm normalises it, so January 31 plus 1 is January 32, which
  // becomes February 1.
  tm.tm_mday = d.day + days;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  const time_t t = timegm(&tm);  // calendar arithmetic only, no zone
  std::tm out{};
  gmtime_r(&t, &out);
  return Date{out.tm_year + 1900, out.tm_mon + 1, out.tm_mday};
}

std::optional<int64_t> local_midnight_ms(const Date& d) {
  std::optional<time_t> found;
  int count = 0;
  // Midnight is tried once as standard time and once as daylight time. If clocks go back over
  // midnight, both tries hold with different instants and the count is 2.
  for (int dst = 0; dst <= 1; ++dst) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_isdst = dst;
    const time_t t = std::mktime(&tm);
    if (t == static_cast<time_t>(-1)) continue;
    std::tm back{};
    if (localtime_r(&t, &back) == nullptr) continue;
    // mktime shifts a time that does not exist instead of failing, so only a result that converts
    // back to the same date, hour 0 and the same DST flag counts.
    if (back.tm_year != d.year - 1900 || back.tm_mon != d.month - 1 || back.tm_mday != d.day || back.tm_hour != 0 ||
        back.tm_min != 0 || back.tm_sec != 0 || back.tm_isdst != dst)
      continue;
    if (!found || *found != t) {
      ++count;
      found = t;
    }
  }
  if (count != 1) return std::nullopt;
  return static_cast<int64_t>(*found) * 1000;
}

std::optional<int64_t> local_day_start_ms(std::string_view day) {
  auto d = parse_day_key(day);
  if (!d) return std::nullopt;
  return local_midnight_ms(*d);
}

int64_t same_time_days_before(int64_t ms, int days) {
  const time_t t = static_cast<time_t>(floor_div(ms, 1000));
  std::tm tm{};
  if (localtime_r(&t, &tm) != nullptr) {
    tm.tm_mday -= days;
    // Lets the zone rules choose the offset on the earlier day, so the wall-clock time stays the
    // same even if a day in between had 23 or 25 hours.
    tm.tm_isdst = -1;
    const time_t back = std::mktime(&tm);
    if (back != static_cast<time_t>(-1)) return static_cast<int64_t>(back) * 1000 + (ms - floor_div(ms, 1000) * 1000);
  }
  return ms - static_cast<int64_t>(days) * 86400000;
}

std::optional<int64_t> parse_rfc3339_ms(std::string_view s) {
  int Y, M, D, h, m, sec;
  // 19 characters of date and time plus at least a "Z"; the fixed positions read below rely on
  // this.
  if (s.size() < 20) return std::nullopt;
  if (!digits(s, 0, 4, Y) || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' || !digits(s, 8, 2, D))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  if (M < 1 || M > 12 || D < 1 || D > days_in_month(Y, M) || h > 23 || m > 59 || sec > 60) return std::nullopt;
  size_t i = 19;
  int64_t frac_ms = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    int scale = 100;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Only three digits count: ".1234" adds 100 + 20 + 3 ms, and scale is 0 by the fourth.
      if (scale > 0) frac_ms += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int64_t offset_min = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 10:30 at +08:00 is 02:30Z. A leap second, 60, is
  // counted as 59.
  const int64_t secs = days_from_civil(Y, M, D) * 86400 + h * 3600 + m * 60 + (sec == 60 ? 59 : sec) - offset_min * 60;
  return secs * 1000 + frac_ms;
}

}  // namespace mcp::local_time
