/*
 * Binds the milestone listing to its command name, with a handler that parses the payload, runs
 * the query and writes the events as one JSON array.
 */
#include "commands/modules.hpp"
#include "commands/table.hpp"
#include "milestones/commands.hpp"

namespace commands {

void register_milestones_commands(Table& t) {
  t.set("milestones_list_year_events", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<milestones::ListYearMilestonesArgs>(p, "milestones_list_year_events");
    if (!args) return core::fail(args.error());
    auto events = milestones::commands::milestones_list_year_events(ctx.state, *args);
    if (!events) return core::fail(events.error());
    // Writing starts only once the listing has succeeded; a year without events gives an empty
    // array.
    core::json::Writer w;
    w.begin_array();
    for (const auto& e : *events) e.write(w);
    w.end_array();
    return w.take();
  });
}

}  // namespace commands
