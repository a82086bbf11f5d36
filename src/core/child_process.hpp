#pragma once
// Child processes with piped standard streams, for the outside agent
// programs. Every descriptor made here is close-on-exec, so no child
// inherits another run's pipes; SIGPIPE is ignored in this process, so a
// write to a child that has gone is an error value, not a crash; every
// started child is waited for (its destructor kills and reaps it when no
// one else did).
//
// Each program is started by a keeper (core/keeper.hpp), a copy of this
// process that is the subreaper of what it starts: ending the child ends
// the program and every descendant, also those that left its process group
// or session (helpers, tool servers, a double-forked copy holding the output
// pipe), and so does the end of this process, however it ends. The program
// starts with no blocked signals and the default actions for SIGPIPE,
// SIGINT and SIGTERM, whatever this process set.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace core::proc {

// Ignores SIGPIPE for the whole process (once; later calls do nothing).
void ignore_sigpipe();

// Writes every byte of `data`, retrying short writes and interruptions; on
// a non-blocking descriptor it waits for room, at most until `deadline`
// when one is given ("timed_out" then). Failure: the system's error text
// ("Broken pipe" for a child that has closed its input).
Status write_all(int fd, std::string_view data);
Status write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline);
inline constexpr const char* kWriteTimedOut = "timed_out";

struct SpawnSpec {
  std::filesystem::path program;
  std::filesystem::path working_dir;
  // Added to (or replacing in) this process's environment.
  std::vector<std::pair<std::string, std::string>> extra_env;
};

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)), lifeline_(std::move(o.lifeline_)), exit_watch_(std::move(o.exit_watch_)) {}
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts `spec.program` without arguments, standard input and output on
  // new pipes, standard error on the null device. `to_child` gets the
  // writing end of its input (non-blocking: writers wait for room with
  // write_all), `from_child` the reading end of its output. Failure: the
  // system's error text.
  static Result<Child> spawn(const SpawnSpec& spec, Fd& to_child, Fd& from_child);

  // The keeper's pid.
  pid_t pid() const { return pid_; }
  // A descriptor of its own that becomes readable once the child has ended
  // (the program and its descendants; whoever reaps it); invalid when the
  // system offers none.
  Fd exit_watch() const;
  // Forced termination of the program and every descendant; does nothing
  // once the child was waited for.
  void kill();
  // Waits until the child has ended and reaps it; does nothing the second time.
  void wait();

 private:
  Child(pid_t pid, Fd lifeline);
  pid_t pid_ = -1;
  Fd lifeline_;  // the keeper's lifeline: closed, it ends the child
  Fd exit_watch_;  // a pidfd of the child
};

}  // namespace core::proc
