#pragma once
// Child processes with piped standard streams, for the outside agent
// programs. Every descriptor made here is close-on-exec, so no child
// inherits another run's pipes; SIGPIPE is ignored in this process, so a
// write to a child that has gone is an error value, not a crash; every
// started child is waited for (its destructor kills and reaps it when no
// one else did).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace core::proc {

// Ignores SIGPIPE for the whole process (once; later calls do nothing).
void ignore_sigpipe();

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// Writes every byte of `data`, retrying short writes and interruptions.
// Failure: the system's error text ("Broken pipe" for a child that has
// closed its input).
Status write_all(int fd, std::string_view data);

struct SpawnSpec {
  std::filesystem::path program;
  std::filesystem::path working_dir;
  // Added to (or replacing in) this process's environment.
  std::vector<std::pair<std::string, std::string>> extra_env;
};

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts `spec.program` without arguments, standard input and output on
  // new pipes, standard error on the null device. `to_child` gets the
  // writing end of its input, `from_child` the reading end of its output.
  // Failure: the system's error text.
  static Result<Child> spawn(const SpawnSpec& spec, Fd& to_child, Fd& from_child);

  pid_t pid() const { return pid_; }
  // Forced termination; does nothing once the child was waited for.
  void kill();
  // Waits until the child has ended and reaps it; does nothing the second time.
  void wait();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace core::proc
