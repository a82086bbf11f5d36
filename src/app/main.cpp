// zinth: the desktop program. Sets up the data folders and the database,
// opens the one window with the front end and runs until it is closed.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/shell.hpp"
#include "commands/table.hpp"
#include "core/allocator.hpp"
#include "db/connection_pool.hpp"
#include "program/startup.hpp"
#include "program/table.hpp"

int main(int argc, char** argv) {
  core::configure_allocator();
  auto* shell = new app::Shell();  // lives until the process ends
  shell->started = std::chrono::steady_clock::now();

  g_set_prgname("zinth");
  g_set_application_name("zinth");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running zinth application: cannot open display\n");
    return 101;
  }

  // Commands reuse their database connections for as long as the window is
  // open; the idle ones are closed at its end.
  auto pool = std::make_unique<db::ConnectionPool>();
  auto state = program::app_setup();
  if (!state) {
    std::fprintf(stderr, "%s\n", program::setup_failure_message(state.error()).c_str());
    std::fflush(stderr);
    std::_Exit(program::kSetupFailureExitCode);
  }
  shell->state = *state;

  commands::Context ctx;
  ctx.state = shell->state;
  ctx.emit = [shell](const std::string& name, const std::string& json_text) {
    app::emit_event(*shell, name, json_text);
  };
  shell->dispatcher = std::make_unique<commands::Dispatcher>(program::build_table(), std::move(ctx));

  app::build_shell(*shell);
  gtk_main();

  // Nothing else runs at exit: running command bodies and outside agents
  // are left as they are.
  pool.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
