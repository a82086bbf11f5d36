/*
 * Registers the statistics commands. Each handler decodes its payload into an argument record,
 * calls the matching body with the shared application state and turns the outcome into a reply. A
 * decoding failure returns before the body runs, so the database is not touched.
 */
#include "commands/modules.hpp"
#include "commands/table.hpp"
#include "stats/commands.hpp"

namespace commands {

void register_stats_commands(Table& t) {
  t.set("stats_apply_daily_deltas", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<stats::ApplyDailyDeltasArgs>(p, "stats_apply_daily_deltas");
    if (!args) return core::fail(args.error());
    // A successful write has no data to return, so the reply is `ok_object()`.
    if (auto r = stats::commands::stats_apply_daily_deltas(ctx.state, *args); !r) return core::fail(r.error());
    return ok_object();
  });
  t.set("stats_list_year_daily", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<stats::ListYearDailyArgs>(p, "stats_list_year_daily");
    if (!args) return core::fail(args.error());
    auto days = stats::commands::stats_list_year_daily(ctx.state, *args);
    if (!days) return core::fail(days.error());
    core::json::Writer w;
    // The brackets are written outside the loop, so a year without rows still answers with a valid
    // empty array.
    w.begin_array();
    for (const auto& d : *days) d.write(w);
    w.end_array();
    return w.take();
  });
  t.set("stats_get_range_summary", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<stats::GetRangeSummaryArgs>(p, "stats_get_range_summary");
    if (!args) return core::fail(args.error());
    auto summary = stats::commands::stats_get_range_summary(ctx.state, *args);
    if (!summary) return core::fail(summary.error());
    core::json::Writer w;
    summary->write(w);
    return w.take();
  });
}

}  // namespace commands
