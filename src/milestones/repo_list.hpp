#pragma once
// Reading stored milestone events.
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "milestones/models.hpp"

namespace milestones::repo {

// Events whose day lies in [first_day, last_day], newest day first.
core::Result<std::vector<MilestoneRow>> list_events_between_days(core::sql::Connection& conn,
                                                                 const std::string& first_day,
                                                                 const std::string& last_day);
// Every event of one kind over all years, oldest first.
core::Result<std::vector<MilestoneRow>> list_events_of_kind(core::sql::Connection& conn, const std::string& kind);

}  // namespace milestones::repo
