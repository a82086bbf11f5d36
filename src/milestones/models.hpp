#pragma once
// Argument and reply records of the milestone listing, and the stored row.
#include <cstdint>
#include <string>

#include "core/json_text.hpp"
#include "core/result.hpp"

namespace milestones {

using Json = core::json::Json;

struct ListYearMilestonesArgs {
  int32_t year = 0;
  static core::Result<ListYearMilestonesArgs> from_json(const Json& v);
};

// One `milestone_events` row as the repository reads it.
struct MilestoneRow {
  std::string id;
  std::string kind;
  int64_t occurred_at = 0;
  std::string day;
  std::string dedupe_key;
  std::string meta_json;
};

struct MilestoneEventDto {
  std::string id;
  std::string kind;
  int64_t occurred_at = 0;
  std::string day;
  Json meta;
  void write(core::json::Writer& w) const;
};

}  // namespace milestones
