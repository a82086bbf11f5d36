/*
 * Declares command bodies that take decoded records and return plain results, which keeps JSON out
 * of them.
 */
#pragma once
// Bodies of the three reading-statistics commands.
#include <vector>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "stats/models.hpp"

namespace stats::commands {

core::Status stats_apply_daily_deltas(const core::AppState& state, const ApplyDailyDeltasArgs& args);
core::Result<std::vector<DailyStatDto>> stats_list_year_daily(const core::AppState& state,
                                                              const ListYearDailyArgs& args);
// The day bounds are both inclusive, while the millisecond range leaves out its end.
core::Result<RangeSummaryDto> stats_get_range_summary(const core::AppState& state, const GetRangeSummaryArgs& args);

}  // namespace stats::commands
