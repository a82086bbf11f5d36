// zinth_invoke: runs the back end's start-up on a data folder and calls one
// command, as the desktop program would.
//
//   zinth_invoke [--data-dir DIR] COMMAND [JSON | -]
//   zinth_invoke --help          usage and every command
//
// The payload defaults to {}; "-" reads it from standard input (the way to
// pass secrets, which would otherwise show in the process list). The reply's
// JSON goes to standard output (exit 0); a refusal's text to standard error
// (exit 1); every event emitted meanwhile to standard error as
// "event NAME JSON".
#include <cstdio>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "commands/table.hpp"
#include "core/allocator.hpp"
#include "program/startup.hpp"
#include "program/table.hpp"

namespace {

constexpr int kExitRefused = 1;
constexpr uint64_t kTaskId = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = "usage: zinth_invoke [--data-dir DIR] COMMAND [JSON | -]\n";

int usage() {
  std::cerr << kUsage;
  return kExitUsage;
}

// The full help: how to call, where the data lives, and every command.
void help(std::ostream& out) {
  out << kUsage
      << "\n"
         "Runs one command of the back end on a data folder, as the desktop program\n"
         "would, and prints its JSON reply.\n"
         "\n"
         "  --data-dir DIR  the data folder (default: $XDG_DATA_HOME/com.orvel.tolvan,\n"
         "                  else ~/.local/share/com.orvel.tolvan, which the window uses)\n"
         "  JSON            the payload object (default {})\n"
         "  -               read the payload from standard input. Use it for every\n"
         "                  payload that holds a secret (a \"secret.\" settings value,\n"
         "                  an API key): arguments are visible to every user in the\n"
         "                  process list. For example:\n"
         "                    zinth_invoke app_kv_set - < secret-payload.json\n"
         "\n"
         "Commands:\n";
  const commands::Table table = program::build_table();
  for (auto name : commands::kCommandNames) {
    const commands::Command* c = table.find(name);
    out << "  " << name;
    if (c == nullptr || !c->handler) out << "  (not available yet)";
    out << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  core::configure_allocator();
  core::use_main_heap_only();
  std::optional<std::string> data_dir;
  std::optional<std::string> command;
  std::optional<std::string> json;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir") {
      if (i + 1 >= argc) return usage();
      data_dir = argv[++i];
    } else if (a.starts_with("--data-dir=")) {
      data_dir = a.substr(11);
    } else if (a == "--help" || a == "-h") {
      help(std::cout);
      return 0;
    } else if (!command) {
      command = a;
    } else if (!json) {
      json = a;
    } else {
      return usage();
    }
  }
  if (!command) return usage();
  if (data_dir && data_dir->empty()) return usage();

  auto state = program::app_setup(data_dir ? std::optional<std::filesystem::path>(*data_dir) : std::nullopt);
  if (!state) {
    std::cerr << program::setup_failure_message(state.error()) << "\n";
    return program::kSetupFailureExitCode;
  }

  std::string text = json.value_or("{}");
  if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

  std::mutex err_mu;
  commands::Context ctx;
  ctx.state = *state;
  // A long reply goes out as it is written.
  ctx.stream = [](std::string_view block) { std::fwrite(block.data(), 1, block.size(), stdout); };
  ctx.emit = [&err_mu](const std::string& name, const std::string& payload) {
    std::lock_guard lock(err_mu);
    std::cerr << "event " << name << " " << payload << "\n" << std::flush;
  };

  auto refuse = [&](const std::string& message) {
    std::lock_guard lock(err_mu);
    std::cerr << message << "\n";
    return kExitRefused;
  };

  commands::Reply reply = core::fail("no reply");
  {
    const commands::Table table = program::build_table();
    if (table.find(*command) == nullptr) return refuse("Command " + *command + " not found");
    auto payload = commands::payload_from_text(*command, text);
    if (!payload) return refuse(payload.error());
    // The one call runs on this thread: it is the call the desktop program
    // hands to a worker (numbered as its first task), without a thread to
    // start and hand over to while this one only waits.
    reply = commands::call(table, *command, *payload, ctx, kTaskId);
    // Agent runs and a sign-in listener the call left open end here, as
    // when the desktop program stops serving calls.
    table.shutdown();
  }
  if (!reply) return refuse(reply.error());
  std::cout << *reply << "\n" << std::flush;
  return 0;
}
