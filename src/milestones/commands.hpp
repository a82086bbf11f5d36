#pragma once
// Body of `milestones_list_year_events`.
#include <vector>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "milestones/models.hpp"

namespace milestones::commands {

// Back-fills the year, then lists its events newest day first, with the
// ordinal of each finished book among the finishes of its title.
core::Result<std::vector<MilestoneEventDto>> milestones_list_year_events(const core::AppState& state,
                                                                         const ListYearMilestonesArgs& args);

// The listing on an open connection (back-fill included).
core::Result<std::vector<MilestoneEventDto>> list_year_events(core::sql::Connection& conn, int32_t year);

}  // namespace milestones::commands
