/*
 * Forks a child for one piece of work and collects its answer through a pipe until the child
 * closes its end or the budget is used up. The answer's first byte tells the kind: "o" for a
 * result, "e" for an error. The parent always reaps a forked child before it returns, whatever the
 * outcome.
 */
#include "library/child_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fd.hpp"

namespace library {

namespace {

using Clock = std::chrono::steady_clock;

// A failed write is not reported; the parent can only judge by the bytes that arrive.
void write_all(int fd, const std::string& text) {
  const char* p = text.data();
  size_t n = text.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Exceptions are turned into "e" answers here, since none may unwind into the parent's copied
// stack frames.
[[noreturn]] void child_main(int out, const std::function<core::Result<std::string>()>& work) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string message;
  try {
    auto r = work();
    message = r ? "o" + *r : "e" + r.error();
  } catch (const std::exception& e) {
    message = std::string("e") + e.what();
  } catch (...) {
    message = "efailed";
  }
  write_all(out, message);
  ::_exit(0);
}

}  // namespace

core::Result<std::string> run_in_child(std::chrono::milliseconds budget,
                                       const std::function<core::Result<std::string>()>& work,
                                       const std::function<void()>& on_forked) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail(std::strerror(errno));
  core::Fd answer(fds[0]), child_end(fds[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    answer.reset();
    child_main(child_end.get(), work);
  }
  // Saved at once, because closing the pipe end or running the callback may change errno.
  const int fork_errno = errno;
  // The write end is closed before the caller lets other threads fork: a
  // child forked from another thread would otherwise inherit it (no exec
  // closes it), and this read would wait for that child's end too.
  child_end.reset();
  // Runs after a failed fork as well, so a lock the callback releases is not left held.
  if (on_forked) on_forked();
  if (child < 0) return core::fail(std::strerror(fork_errno));

  const auto deadline = Clock::now() + budget;
  std::string text;
  bool timed_out = false;
  char buf[4096];
  while (true) {
    // Recomputed on each turn, so partial answers and interrupted calls do not extend the budget.
    // Fractions are cut off: 0.4 ms left counts as 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{answer.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timed_out = true;
      break;
    }
    ssize_t n = ::read(answer.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its end: it has ended
    text.append(buf, static_cast<size_t>(n));
  }
  answer.reset();
  if (timed_out) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return core::fail("timed out");
  if (text.empty()) {
    if (WIFSIGNALED(status)) return core::fail("the child process ended by signal " + std::to_string(WTERMSIG(status)));
    return core::fail("the child process ended without an answer");
  }
  // An empty result arrives as "o" alone, which keeps it apart from a child that died without
  // answering.
  if (text.front() == 'o') return text.substr(1);
  return core::fail(text.substr(1));
}

}  // namespace library
