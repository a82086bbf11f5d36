/*
 * Holds the plain records that pass between the JSON layer, the command bodies and the repository.
 * Argument records are built by `from_json`, and reply records are filled by the repository or the
 * command bodies and then written out.
 */
#pragma once
// Argument and reply records of the reading-statistics commands.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "core/result.hpp"

namespace stats {

using Json = core::json::Json;

struct ApplyDailyDeltaDto {
  // Compared as text in SQL, so it needs the zero-padded form, as in "2024-03-07".
  std::string day;
  int64_t add_active_ms = 0;
  int64_t add_sessions = 0;
  std::vector<std::string> book_ids;
  static core::Result<ApplyDailyDeltaDto> from_json(const Json& v);
};

struct ApplyDailyDeltasArgs {
  std::vector<ApplyDailyDeltaDto> deltas;
  static core::Result<ApplyDailyDeltasArgs> from_json(const Json& v);
};

struct ListYearDailyArgs {
  int32_t year = 0;
  static core::Result<ListYearDailyArgs> from_json(const Json& v);
};

struct GetRangeSummaryArgs {
  std::string start_day;
  std::string end_day;
  // Inclusive start; `end_at_ms` is exclusive.
  int64_t start_at_ms = 0;
  int64_t end_at_ms = 0;
  static core::Result<GetRangeSummaryArgs> from_json(const Json& v);
};

struct DailyStatDto {
  std::string day;
  int64_t active_ms = 0;
  int64_t sessions = 0;
  void write(core::json::Writer& w) const;
};

struct RangeSummaryDto {
  int64_t active_ms = 0;
  int64_t sessions = 0;
  // Days whose `active_ms` is above 0, not all days with a row.
  int64_t active_days = 0;
  int64_t distinct_books = 0;
  int64_t highlight_count = 0;
  int64_t note_count = 0;
  // Characters of note text as SQLite's LENGTH counts them, not bytes.
  int64_t note_chars = 0;
  void write(core::json::Writer& w) const;
};

}  // namespace stats
