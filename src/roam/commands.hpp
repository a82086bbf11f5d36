#pragma once
// Bodies of the three review commands.
#include <vector>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "roam/models.hpp"

namespace roam::commands {

// The most cards one queue call lists.
inline constexpr int64_t kMaxQueueLimit = 20;

core::Result<RoamOverviewDto> roam_get_overview(const core::AppState& state);
core::Result<std::vector<RoamQueueItemDto>> roam_list_queue(const core::AppState& state,
                                                            const ListRoamQueueArgs& args);
core::Status roam_apply_action(const core::AppState& state, const ApplyRoamActionArgs& args);

// The answer on an open connection at time `now_ms` (seeding included).
core::Status apply_action(core::sql::Connection& conn, const ApplyRoamActionArgs& args, int64_t now_ms);

}  // namespace roam::commands
