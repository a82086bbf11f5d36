#include "codex/bridge.hpp"
#include "commands/table.hpp"

namespace codex {

namespace {

// Held by every command of one table; when the table goes, its runs end.
struct Owner {
  std::shared_ptr<CodexBridgeState> state;
  ~Owner() { state->shutdown(); }
};

}  // namespace

void register_commands(commands::Table& t, std::shared_ptr<CodexBridgeState> state) {
  using namespace commands;
  auto owner = std::make_shared<Owner>(Owner{std::move(state)});
  t.on_shutdown([owner] { owner->state->shutdown(); });
  t.set("codex_acp_bridge_start", Runs::Async, [owner](const Payload& p, const Context& ctx) -> Reply {
    auto payload = arg(p, "codex_acp_bridge_start", "payload", core::args::text);
    if (!payload) return core::fail(payload.error());
    auto dir = resource_dir(ctx);
    if (!dir) return core::fail(dir.error());
    auto run_id = start(owner->state, StartEnv{ctx.state, *dir, ctx.emit}, *payload);
    if (!run_id) return core::fail(run_id.error());
    core::json::Writer w;
    w.begin_object().key("run_id").str(*run_id).end_object();
    return w.take();
  });
  t.set("codex_acp_bridge_send", Runs::Async, [owner](const Payload& p, const Context&) -> Reply {
    auto run_id = arg(p, "codex_acp_bridge_send", "runId", core::args::text);
    if (!run_id) return core::fail(run_id.error());
    auto message = arg(p, "codex_acp_bridge_send", "message", core::args::text);
    if (!message) return core::fail(message.error());
    if (auto r = bridge::send(*owner->state, *run_id, *message); !r) return core::fail(r.error());
    return null_reply();
  });
  t.set("codex_acp_bridge_stop", Runs::Async, [owner](const Payload& p, const Context&) -> Reply {
    auto run_id = arg(p, "codex_acp_bridge_stop", "runId", core::args::text);
    if (!run_id) return core::fail(run_id.error());
    bridge::stop(*owner->state, *run_id);
    return null_reply();
  });
}

}  // namespace codex
