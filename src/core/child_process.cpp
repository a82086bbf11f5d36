#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

extern char** environ;

namespace core::proc {

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

namespace {

Status write_until(int fd, std::string_view data, std::optional<std::chrono::steady_clock::time_point> deadline) {
  ignore_sigpipe();
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(std::strerror(errno));
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return fail(kWriteTimedOut);
      wait_ms = static_cast<int>(std::min<int64_t>(left, 60'000));
    }
    // A reader that went away wakes the poll too; the next write reports it.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) return fail(std::strerror(errno));
  }
  return {};
}

}  // namespace

Status write_all(int fd, std::string_view data) { return write_until(fd, data, std::nullopt); }

Status write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  return write_until(fd, data, deadline);
}

Child::Child(pid_t pid) : pid_(pid) {
  // Without a pidfd (an old kernel) readers rely on the end of the output.
  exit_watch_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (exit_watch_) ::fcntl(exit_watch_.get(), F_SETFD, FD_CLOEXEC);
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (pid_ > 0) {
      kill();
      wait();
    }
    pid_ = std::exchange(o.pid_, -1);
    exit_watch_ = std::move(o.exit_watch_);
  }
  return *this;
}

Fd Child::exit_watch() const {
  if (!exit_watch_) return Fd();
  return Fd(::fcntl(exit_watch_.get(), F_DUPFD_CLOEXEC, 0));
}

Child::~Child() {
  if (pid_ > 0) {
    kill();
    wait();
  }
}

void Child::kill() {
  // Only a child not yet reaped is signalled: its pid, which is also its
  // group's id, cannot have been given to another process.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
}

void Child::wait() {
  if (pid_ <= 0) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

namespace {

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

Result<Child> Child::spawn(const SpawnSpec& spec, Fd& to_child, Fd& from_child) {
  ignore_sigpipe();
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

  SpawnActions sa;
  posix_spawn_file_actions_adddup2(&sa.actions, in_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&sa.actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&sa.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!spec.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&sa.actions, spec.working_dir.c_str());
  // The child starts with the default SIGPIPE, SIGINT and SIGTERM actions
  // and nothing blocked, not with what this process chose for itself (the
  // dev server blocks SIGINT and SIGTERM for its signal thread).
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  // A process group of its own, so that stopping the run ends its helpers.
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> env = child_environment(spec.extra_env);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = spec.program.string();
  char* argv[] = {program.data(), nullptr};

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &sa.actions, &sa.attr, argv, envp.data());
  if (rc != 0) return fail(std::strerror(rc));
  // Our end of the input never blocks: writers wait for room with a poll,
  // which a deadline can end.
  ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
  to_child = std::move(in_write);
  from_child = std::move(out_read);
  return Child(pid);
}

}  // namespace core::proc
