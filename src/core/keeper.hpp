#pragma once
// The keeper of one child program: a copy of this process, made by
// Child::spawn, that starts the program and outlives none of its
// descendants. It is the subreaper of what it starts, so a descendant that
// leaves the program's process group or session (setsid, setpgid, a double
// fork) still ends up its child. When the program ends, or when the
// lifeline closes (a stop, or the end of this process however it ends), it
// kills and reaps every descendant and exits.
//
// It runs between a fork and an exit in a copy of a process with many
// threads: only system calls, no allocation, no locks.
#include <sys/types.h>

namespace core::proc::detail {

struct KeeperPlan {
  int stdin_fd = -1;    // the reading end of the program's input
  int stdout_fd = -1;   // the writing end of its output
  int lifeline_fd = -1; // readable (at its end) when the keeper must stop
  int report_fd = -1;   // close-on-exec: an errno when the start failed
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;  // null: this process's
};

// Never returns.
[[noreturn]] void run_keeper(const KeeperPlan& plan);

// A copy of this process by the raw system call, which runs no fork
// handlers (they may take locks another thread held): 0 in the copy, its
// pid here, -1 on failure.
pid_t raw_fork();

}  // namespace core::proc::detail
