/*
 * Carries plain values between the JSON layer, the commands and the database statements. An
 * argument record is filled by from_json before its command runs, and a reply record is put out by
 * write afterwards. The review state has neither, as it goes only from the repo to the schedule.
 */
#pragma once
// Argument and reply records of the review commands, and the review state
// that an answer reads.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_text.hpp"
#include "core/result.hpp"

namespace roam {

using Json = core::json::Json;

struct ListRoamQueueArgs {
  int64_t limit = 0;
  static core::Result<ListRoamQueueArgs> from_json(const Json& v);
};

struct ApplyRoamActionArgs {
  std::string annotation_id;
  std::string action;
  // A blank text is treated by apply_action like no session.
  std::optional<std::string> session_id;
  static core::Result<ApplyRoamActionArgs> from_json(const Json& v);
};

struct RoamOverviewDto {
  int64_t due_count = 0;
  void write(core::json::Writer& w) const;
};

struct RoamQueueItemDto {
  std::string annotation_id;
  std::string book_id;
  std::string book_title;
  std::optional<std::string> chapter_key;
  std::string excerpt;
  std::string note_text;
  std::string due_day;
  int64_t repetitions = 0;
  void write(core::json::Writer& w) const;
};

struct RoamReviewStateRow {
  double ease_factor = 2.5;
  int64_t repetitions = 0;
  int64_t interval_days = 0;
  int64_t lapses = 0;
  std::string due_day;
};

}  // namespace roam
