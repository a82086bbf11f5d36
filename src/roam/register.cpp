/*
 * Enters the three review commands in the command table under their names. A handler reads its
 * arguments if it has some, runs the command body and turns the result into JSON text. A failure
 * at any of these steps is returned as the error of the reply, before anything is written.
 */
#include "commands/modules.hpp"
#include "commands/table.hpp"
#include "roam/commands.hpp"

namespace commands {

void register_roam_commands(Table& t) {
  t.set("roam_get_overview", Runs::Pool, [](const Payload&, const Context& ctx) -> Reply {
    auto overview = roam::commands::roam_get_overview(ctx.state);
    if (!overview) return core::fail(overview.error());
    core::json::Writer w;
    overview->write(w);
    return w.take();
  });
  t.set("roam_list_queue", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<roam::ListRoamQueueArgs>(p, "roam_list_queue");
    if (!args) return core::fail(args.error());
    auto items = roam::commands::roam_list_queue(ctx.state, *args);
    if (!items) return core::fail(items.error());
    core::json::Writer w;
    // The brackets are written outside the loop, so an empty queue still gives a valid empty
    // array.
    w.begin_array();
    for (const auto& item : *items) item.write(w);
    w.end_array();
    return w.take();
  });
  t.set("roam_apply_action", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<roam::ApplyRoamActionArgs>(p, "roam_apply_action");
    if (!args) return core::fail(args.error());
    if (auto r = roam::commands::roam_apply_action(ctx.state, *args); !r) return core::fail(r.error());
    return std::string("\"ok\"");  // the reply of an answer is the JSON string "ok"
  });
}

}  // namespace commands
