/*
 * Holds the fixed set of commands and runs one by name. The constructor fills in the names, set
 * attaches handlers, and call looks up the name, checks payload nesting and turns an exception
 * from the handler into an error reply. Nothing here locks, so handlers and hooks have to be
 * registered before calls run on several threads.
 */
#include "commands/table.hpp"

#include <exception>
#include <stdexcept>

namespace commands {

Table::Table() {
  for (size_t i = 0; i < kCommandNames.size(); ++i) commands_[i].name = kCommandNames[i];
}

// A second registration of a name replaces the first; a name outside kCommandNames throws rather
// than adding an entry.
void Table::set(std::string_view name, Runs runs, Handler handler) {
  for (auto& c : commands_) {
    if (c.name == name) {
      c.runs = runs;
      c.handler = std::move(handler);
      return;
    }
  }
  throw std::logic_error("not a command name: " + std::string(name));
}

const Command* Table::find(std::string_view name) const {
  for (const auto& c : commands_) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

void Table::on_shutdown(std::function<void()> hook) { shutdown_hooks_.push_back(std::move(hook)); }

void Table::shutdown() const {
  for (const auto& hook : shutdown_hooks_) hook();
}

core::Result<std::filesystem::path> resource_dir(const Context& ctx) {
  // A directory set in the context wins; otherwise the folder of the running executable is used,
  // read from Linux's /proc link.
  if (!ctx.resource_dir.empty()) return ctx.resource_dir;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return core::fail("unknown path");
  return exe.parent_path();
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace {

std::string panic_text(uint64_t task_id, const std::string* message) {
  std::string out = "task " + std::to_string(task_id) + " panicked";
  if (message != nullptr) {
    // The message in its quoted debug form, as the argument errors quote strings.
    std::string quoted = core::args::found(Json(*message));
    // Keeps the text from the first quote on, dropping whatever found puts before it: id 7 and the
    // message boom give task 7 panicked with message "boom".
    out += " with message " + quoted.substr(quoted.find('"'));
  }
  return out;
}

}  // namespace

core::Status check_payload_depth(std::string_view command, const Payload& payload) {
  if (payload.bytes || core::json::within_depth(payload.value)) return {};
  if (payload.value.is_object()) {
    for (auto it = payload.value.begin(); it != payload.value.end(); ++it) {
      // A member sits one level below the payload object, so its allowance is one less than the
      // whole. The first member over it is named in the error.
      if (!core::json::within_depth(it.value(), core::json::kMaxDepth - 1)) {
        return core::fail(invalid_args(it.key(), command, "recursion limit exceeded"));
      }
    }
  }
  return core::fail(invalid_args("payload", command, "recursion limit exceeded"));
}

core::Result<Payload> payload_from_text(std::string_view command, std::string_view text) {
  auto parsed = core::json::parse_detailed(text);
  if (!parsed) {
    auto& f = parsed.error();
    if (f.too_deep) {
      return core::fail(invalid_args(f.top_key.empty() ? "payload" : f.top_key, command, f.text));
    }
    return core::fail(std::move(f.text));
  }
  Payload p;
  p.value = std::move(*parsed);
  return p;
}

Reply call(const Table& table, std::string_view name, const Payload& payload, const Context& ctx,
           uint64_t task_id) {
  const Command* c = table.find(name);
  if (c == nullptr) return core::fail("Command " + std::string(name) + " not found");
  if (auto depth = check_payload_depth(name, payload); !depth) return core::fail(std::move(depth).error());
  // A command whose body was not registered still has its entry, so it is told apart from an
  // unknown name.
  if (!c->handler) return core::fail("not_implemented");
  try {
    return c->handler(payload, ctx);
  } catch (const std::exception& e) {
    std::string what = e.what();
    return core::fail(panic_text(task_id, &what));
  } catch (...) {
    return core::fail(panic_text(task_id, nullptr));
  }
}

}  // namespace commands
