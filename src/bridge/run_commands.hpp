#pragma once
// The start, send and stop commands every agent bridge installs over its
// run table: `<prefix>_start` answers {"run_id"}, `_send` and `_stop` answer
// null. `start` is the bridge's own start function, called with the run id
// reserved: the optional `runId` argument (a UUID the front end chose, so
// that it can listen before it starts) or a new one.
#include <memory>
#include <string>
#include <utility>

#include "bridge/run_table.hpp"
#include "commands/table.hpp"
#include "core/ids.hpp"
#include "core/json_text.hpp"

namespace bridge {

template <class State, class StartEnv, class StartFn>
void register_run_commands(commands::Table& t, const std::string& prefix, std::shared_ptr<State> state,
                           StartFn start) {
  using namespace commands;
  // Held by every command of one table; when the table goes, its runs end.
  struct Owner {
    std::shared_ptr<State> state;
    ~Owner() { state->shutdown(); }
  };
  auto owner = std::make_shared<Owner>(Owner{std::move(state)});
  t.on_shutdown([owner] { owner->state->shutdown(); });
  const std::string start_name = prefix + "_start";
  const std::string send_name = prefix + "_send";
  const std::string stop_name = prefix + "_stop";
  t.set(start_name, Runs::Async, [owner, start, start_name](const Payload& p, const Context& ctx) -> Reply {
    auto payload = arg(p, start_name, "payload", core::args::text);
    if (!payload) return core::fail(payload.error());
    auto chosen = opt_arg(p, start_name, "runId", core::args::text);
    if (!chosen) return core::fail(chosen.error());
    if (*chosen && !is_run_id(**chosen)) return core::fail("bridge_run_id_invalid");
    const std::string id = *chosen ? **chosen : core::new_uuid_v4();
    auto dir = resource_dir(ctx);
    if (!dir) return core::fail(dir.error());
    auto ticket = owner->state->reserve(id);
    if (!ticket) return core::fail(ticket.error());
    Reservation reservation(*owner->state, id, *ticket);
    auto run_id = start(owner->state, StartEnv{ctx.state, *dir, ctx.emit}, *payload, reservation);
    if (!run_id) return core::fail(run_id.error());
    core::json::Writer w;
    w.begin_object().key("run_id").str(*run_id).end_object();
    return w.take();
  });
  t.set(send_name, Runs::Async, [owner, send_name](const Payload& p, const Context&) -> Reply {
    auto run_id = arg(p, send_name, "runId", core::args::text);
    if (!run_id) return core::fail(run_id.error());
    auto message = arg(p, send_name, "message", core::args::text);
    if (!message) return core::fail(message.error());
    if (auto r = send(*owner->state, *run_id, *message); !r) return core::fail(r.error());
    return null_reply();
  });
  t.set(stop_name, Runs::Async, [owner, stop_name](const Payload& p, const Context&) -> Reply {
    auto run_id = arg(p, stop_name, "runId", core::args::text);
    if (!run_id) return core::fail(run_id.error());
    stop(*owner->state, *run_id);
    return null_reply();
  });
}

}  // namespace bridge
