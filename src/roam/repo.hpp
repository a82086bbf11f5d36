#pragma once
// Statements of the review: seeding the state of new cards, the due count
// and queue, and the state changes and log rows of an answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "roam/models.hpp"

namespace roam::repo {

// Gives every card without review state one that is due today.
core::Status seed_review_state(core::sql::Connection& conn, int64_t now_ms);
core::Result<std::string> local_today(core::sql::Connection& conn);
core::Result<int64_t> count_due(core::sql::Connection& conn, const std::string& today);
core::Result<std::vector<RoamQueueItemDto>> list_due_queue(core::sql::Connection& conn, const std::string& today,
                                                           int64_t limit);

core::Result<std::optional<RoamReviewStateRow>> get_review_state(core::sql::Connection& conn,
                                                                 const std::string& annotation_id);
// Local day of `at_ms` plus `days`.
core::Result<std::string> day_after(core::sql::Connection& conn, int64_t at_ms, int64_t days);
// Moves the card to the local day after `at_ms`; answers the new due day.
core::Result<std::string> postpone_one_day(core::sql::Connection& conn, const std::string& annotation_id,
                                           int64_t at_ms, int64_t updated_at);
core::Status update_review_state(core::sql::Connection& conn, const std::string& annotation_id, double ease_factor,
                                 int64_t repetitions, int64_t interval_days, int64_t lapses,
                                 const std::string& due_day, int64_t last_reviewed_at, int64_t updated_at);

struct ReviewLogRow {
  std::string id;
  std::string annotation_id;
  int64_t reviewed_at = 0;
  std::string action;
  std::optional<int64_t> grade;
  std::optional<double> ease_factor_after;
  std::optional<int64_t> interval_days_after;
  std::optional<std::string> due_day_after;
  std::optional<std::string> session_id;
  int64_t created_at = 0;
};
core::Status insert_review_log(core::sql::Connection& conn, const ReviewLogRow& row);

}  // namespace roam::repo
