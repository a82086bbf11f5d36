/*
 * Readies a server process: read_env yields a value or a cause, and startup_failure can print such
 * a cause before it ends the process.
 */
#include "mcp/startup.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/allocator.hpp"
#include "core/text.hpp"

namespace mcp {

std::optional<std::string> read_env(const char* name, std::string& cause) {
  const char* v = std::getenv(name);
  if (v == nullptr) {
    cause = "NotPresent";
    return std::nullopt;
  }
  // Copied at once, as a later change to the environment may invalidate getenv's pointer. A
  // variable set to nothing yields an empty string, not "NotPresent".
  std::string value(v);
  if (!core::text::is_valid_utf8(value)) {
    cause = "NotUnicode";
    return std::nullopt;
  }
  return value;
}

void startup_failure(const std::string& message, const std::string& cause) {
  std::string line = message + ": " + cause + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(kStartupFailureExit);
}

void prepare_process() {
  core::configure_allocator();
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace mcp
