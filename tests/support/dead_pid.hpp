#pragma once
// The id of a process that has ended: a child that exits at once, reaped.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testing_support {

inline pid_t dead_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A temporary-file stamp ("<pid>-<random>") of a process that has ended.
inline std::string dead_stamp() { return std::to_string(dead_pid()) + "-0b6c2f1e"; }

}  // namespace testing_support
