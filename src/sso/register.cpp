/*
 * Connects the sign-in listener to the command table. The start command opens a listener and
 * answers with its address, and the wait command then hands over the code and state that arrive.
 * Both work on one `LoopbackAuthState`, kept alive by an `Owner` that their handlers share with
 * the shutdown hook.
 */
#include "commands/modules.hpp"
#include "commands/table.hpp"
#include "sso/loopback.hpp"

namespace sso {

namespace {

// Held by every command of one table; when the table goes, its listener closes.
struct Owner {
  std::shared_ptr<LoopbackAuthState> state;
  ~Owner() { state->shutdown(); }
};

}  // namespace

void register_commands(commands::Table& t, std::shared_ptr<LoopbackAuthState> state) {
  using namespace commands;
  // `Owner` declares a destructor and so has no implicit move: the temporary is copied and still
  // holds a state when its own destructor calls `shutdown`. A move would leave a null pointer
  // there.
  auto owner = std::make_shared<Owner>(Owner{std::move(state)});
  t.on_shutdown([owner] { owner->state->shutdown(); });
  t.set("sso_loopback_start", Runs::Async, [owner](const Payload& p, const Context&) -> Reply {
    // The state the sign-in sent with its authorisation request, when given.
    std::optional<std::string> expected;
    // A state that is absent or not a string leaves `expected` empty.
    if (!p.bytes && p.value.is_object()) {
      auto it = p.value.find("state");
      if (it != p.value.end() && it->is_string()) expected = it->get<std::string>();
    }
    auto started = loopback_start(*owner->state, std::move(expected));
    if (!started) return core::fail(started.error());
    core::json::Writer w;
    w.begin_object().key("redirect_uri").str(started->redirect_uri).key("port").u64(started->port).end_object();
    return w.take();
  });
  t.set("sso_loopback_wait", Runs::Async, [owner](const Payload&, const Context&) -> Reply {
    auto result = loopback_wait(*owner->state);
    if (!result) return core::fail(result.error());
    core::json::Writer w;
    w.begin_object().key("code").str(result->code).key("state").opt_str(result->state).end_object();
    return w.take();
  });
}

}  // namespace sso

namespace commands {

void register_sso_commands(Table& t) { sso::register_commands(t, sso::make_state()); }

}  // namespace commands
