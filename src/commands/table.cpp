#include "commands/table.hpp"

#include <exception>
#include <stdexcept>

#include "commands/modules.hpp"

namespace commands {

Table::Table() {
  for (size_t i = 0; i < kCommandNames.size(); ++i) commands_[i].name = kCommandNames[i];
}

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

Table build_table() {
  Table t;
  register_app_kv_commands(t);
  register_shell_commands(t);
  register_library_commands(t);
  register_reader_commands(t);
  register_search_commands(t);
  register_vector_commands(t);
  register_ai_chat_commands(t);
  register_stats_commands(t);
  register_milestones_commands(t);
  register_roam_commands(t);
  register_bridge_commands(t);
  return t;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Reply call(const Table& table, std::string_view name, const Payload& payload, const Context& ctx) {
  const Command* c = table.find(name);
  if (c == nullptr) return core::fail("Command " + std::string(name) + " not found");
  if (!c->handler) return core::fail("not_implemented");
  try {
    return c->handler(payload, ctx);
  } catch (const std::exception& e) {
    return core::fail(std::string("task panicked: ") + e.what());
  } catch (...) {
    return core::fail("task panicked");
  }
}

}  // namespace commands
