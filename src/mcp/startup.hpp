#pragma once
// Start-up of a tool server: its environment variables and the fatal report
// that ends the process before any input is read.
#include <optional>
#include <string>

namespace mcp {

inline constexpr int kStartupFailureExit = 101;

// The variable's value when set and valid UTF-8; otherwise the cause
// ("NotPresent" or "NotUnicode") in `cause`. The value itself is never put
// into a cause: it may hold credentials.
std::optional<std::string> read_env(const char* name, std::string& cause);

// Writes "<message>: <cause>" and a line feed to standard error and exits
// with kStartupFailureExit.
[[noreturn]] void startup_failure(const std::string& message, const std::string& cause);

// Process settings every server applies first: the allocator's thresholds
// for large replies, and a closed standard output must not kill the process
// (SIGPIPE ignored).
void prepare_process();

}  // namespace mcp
