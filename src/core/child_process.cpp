#include "core/child_process.hpp"

#include "core/keeper.hpp"

#include <fcntl.h>
#include <poll.h>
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

Child::Child(pid_t pid, Fd lifeline) : pid_(pid), lifeline_(std::move(lifeline)) {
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
    lifeline_ = std::move(o.lifeline_);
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
  // The keeper sees its lifeline close, ends the program and every
  // descendant, and exits.
  lifeline_.reset();
}

void Child::wait() {
  if (pid_ <= 0) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

namespace {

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

struct Pipe {
  Fd read, write;
  Status open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    read = Fd(fds[0]);
    write = Fd(fds[1]);
    return {};
  }
};

}  // namespace

Result<Child> Child::spawn(const SpawnSpec& spec, Fd& to_child, Fd& from_child) {
  ignore_sigpipe();
  Pipe in, out, lifeline, report;
  for (Pipe* p : {&in, &out, &lifeline, &report}) {
    if (auto r = p->open(); !r) return fail(r.error());
  }

  // Everything the keeper needs is made before the copy: it allocates nothing.
  std::vector<std::string> env = child_environment(spec.extra_env);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = spec.program.string();
  char* argv[] = {program.data(), nullptr};
  const std::string working_dir = spec.working_dir.string();
  const detail::KeeperPlan plan{in.read.get(),     out.write.get(), lifeline.read.get(), report.write.get(),
                                program.c_str(),   argv,            envp.data(),
                                working_dir.empty() ? nullptr : working_dir.c_str()};

  const pid_t pid = detail::raw_fork();
  if (pid < 0) return fail(std::strerror(errno));
  if (pid == 0) detail::run_keeper(plan);
  in.read.reset();
  out.write.reset();
  lifeline.read.reset();
  report.write.reset();
  Child child(pid, std::move(lifeline.write));

  // The report's end closes once the program runs; an errno comes first when
  // it could not be started.
  int err = 0;
  size_t got = 0;
  while (got < sizeof err) {
    const ssize_t n = ::read(report.read.get(), reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof err) return fail(std::strerror(err));  // the keeper ends and is reaped

  // Our end of the input never blocks: writers wait for room with a poll,
  // which a deadline can end.
  ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);
  to_child = std::move(in.write);
  from_child = std::move(out.read);
  return child;
}

}  // namespace core::proc
