/*
 * Puts the settings store behind three commands. Each handler takes its arguments from the
 * payload, stops at the first error, and hands the call to `app_kv` with the context's state. The
 * read answers the value as JSON text, the two writes a plain ok object.
 */
#include "app_kv/app_kv.hpp"
#include "commands/modules.hpp"
#include "commands/table.hpp"

namespace commands {

void register_app_kv_commands(Table& t) {
  t.set("app_kv_get", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto key = arg(p, "app_kv_get", "key", core::args::text);
    if (!key) return core::fail(key.error());
    auto v = app_kv::app_kv_get(ctx.state, *key);
    if (!v) return core::fail(v.error());
    // A key without a row is no error: it arrives here as JSON null and is answered as such.
    return core::json::compact(*v);
  });
  t.set("app_kv_set", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto key = arg(p, "app_kv_set", "key", core::args::text);
    if (!key) return core::fail(key.error());
    auto value = arg(p, "app_kv_set", "value", core::args::any);
    if (!value) return core::fail(value.error());
    if (auto r = app_kv::app_kv_set(ctx.state, *key, *value); !r) return core::fail(r.error());
    return ok_object();
  });
  t.set("app_kv_remove", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto key = arg(p, "app_kv_remove", "key", core::args::text);
    if (!key) return core::fail(key.error());
    if (auto r = app_kv::app_kv_remove(ctx.state, *key); !r) return core::fail(r.error());
    return ok_object();
  });
}

}  // namespace commands
