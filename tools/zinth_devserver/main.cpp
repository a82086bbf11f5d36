// zinth_devserver: the front end and the command table over HTTP on
// 127.0.0.1, for end-to-end tests in a browser.
//
//   zinth_devserver --data-dir DIR --ui DIST [--port N]
//
// Prints "zinth_devserver listening on http://127.0.0.1:<port>/?token=<token>"
// once it accepts connections (that address opens the UI as it is), and
// serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/allocator.hpp"
#include "db/connection_pool.hpp"
#include "program/startup.hpp"
#include "server.hpp"

namespace {

int usage() {
  std::cerr << "usage: zinth_devserver --data-dir DIR --ui DIST [--port N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  core::configure_allocator();
  std::optional<std::string> data_dir, ui_dir;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--data-dir") {
      data_dir = value();
      if (!data_dir) return usage();
    } else if (a == "--ui") {
      ui_dir = value();
      if (!ui_dir) return usage();
    } else if (a == "--port") {
      auto v = value();
      if (!v) return usage();
      try {
        port = std::stoi(*v);
      } catch (...) {
        return usage();
      }
      if (port < 0 || port > 65535) return usage();
    } else {
      return usage();
    }
  }
  if (!data_dir || !ui_dir || data_dir->empty()) return usage();
  // The UI folder is taken as the path it names now (files are served by
  // absolute paths, so a relative folder would answer nothing), and must
  // hold the built front end.
  std::error_code ec;
  const std::filesystem::path ui = std::filesystem::canonical(*ui_dir, ec);
  if (ec || !std::filesystem::is_directory(ui)) {
    std::cerr << "zinth_devserver: no UI folder at " << *ui_dir << "\n";
    return 2;
  }
  if (!std::filesystem::is_regular_file(ui / "index.html", ec)) {
    std::cerr << "zinth_devserver: the UI folder " << ui.string()
              << " holds no index.html (build the front end first: npm run build in ui/)\n";
    return 2;
  }

  // Signals are taken by one waiting thread, not by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Requests reuse their database connections while the server runs.
  db::ConnectionPool pool;
  auto state = program::app_setup(std::filesystem::path(*data_dir));
  if (!state) {
    std::cerr << program::setup_failure_message(state.error()) << "\n";
    return program::kSetupFailureExitCode;
  }

  devserver::Options options;
  options.ui_dir = ui;
  options.port = port;
  devserver::Server server(*state, options);
  int bound = server.bind();
  if (bound < 0) {
    std::cerr << "zinth_devserver: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::thread waiter([&server, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    server.stop();
  });
  std::cout << "zinth_devserver listening on " << devserver::page_address(bound, server.token()) << std::endl;
  bool ok = server.listen();
  // Wake the waiter when serving ended for another reason.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return ok ? 0 : 1;
}
