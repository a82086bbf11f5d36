#include "core/keeper.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace core::proc::detail {

namespace {

// The keeper's descriptors once laid out.
constexpr int kLifeline = 3;
constexpr int kReport = 4;
constexpr int kSignals = 5;

[[noreturn]] void report_and_exit(int report_fd, int err) {
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

void close_from(int first) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = first; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) ::close(fd);
}

// The parent's pid in one /proc/<pid>/stat text; -1 when unreadable.
pid_t parent_in_stat(const char* text, ssize_t n) {
  // "pid (comm) S ppid ...": the name may hold ")", so the last one counts.
  ssize_t i = n - 1;
  while (i >= 0 && text[i] != ')') --i;
  if (i < 0) return -1;
  i += 2;                    // the state
  if (i + 2 >= n) return -1;
  i += 2;                    // the parent
  pid_t ppid = 0;
  bool any = false;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    ppid = ppid * 10 + (text[i] - '0');
    any = true;
  }
  return any ? ppid : -1;
}

// Kills every process whose parent is `self`; false when the processes
// cannot be listed.
bool kill_children_of(pid_t self) {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) char buf[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      struct Entry {
        ino64_t ino;
        off64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(buf + off);
      off += e->reclen;
      pid_t pid = 0;
      const char* c = e->name;
      for (; *c >= '0' && *c <= '9' && pid < INT_MAX / 10; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0 || pid == self) continue;
      char path[32] = "/proc/";
      int p = 6;
      for (const char* d = e->name; *d != '\0' && p < 24; ++d) path[p++] = *d;
      for (const char* tail = "/stat"; *tail != '\0';) path[p++] = *tail++;
      path[p] = '\0';
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      const ssize_t got = ::read(fd, stat, sizeof stat);
      ::close(fd);
      if (got > 0 && parent_in_stat(stat, got) == self) ::kill(pid, SIGKILL);
    }
  }
  ::close(dir);
  return true;
}

// Kills and reaps every descendant: each that loses its parent becomes this
// keeper's child, so killing the children until none is left ends them all.
void end_descendants(pid_t self) {
  for (;;) {
    // Without /proc only the program's group was ended: what has ended is
    // reaped, and nothing else is waited for.
    const bool listed = kill_children_of(self);
    int status = 0;
    const pid_t ended = ::wait4(-1, &status, listed ? 0 : WNOHANG, nullptr);
    if (!listed && ended <= 0) return;
    if (ended < 0) {
      if (errno == EINTR) continue;
      return;  // no child left
    }
    while (::wait4(-1, &status, WNOHANG, nullptr) > 0) {
    }
  }
}

[[noreturn]] void exec_program(const KeeperPlan& plan) {
  ::setpgid(0, 0);
  // The defaults for the signals this process may have chosen for itself,
  // and nothing blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
  ::close(kLifeline);
  ::close(kSignals);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) report_and_exit(kReport, errno);
  ::execve(plan.program, plan.argv, plan.envp);
  report_and_exit(kReport, errno);
}

}  // namespace

pid_t raw_fork() { return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }

void run_keeper(const KeeperPlan& plan) {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  ::setpgid(0, 0);
  // Without it (a kernel older than 3.4) only the program's own group ends.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

  // 0 and 1 the program's, 2 the null device, then lifeline, report and
  // signals; everything else this process had open is closed.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int from[] = {plan.stdin_fd, plan.stdout_fd, null_fd, plan.lifeline_fd, plan.report_fd};
  int high[5];
  for (int i = 0; i < 5; ++i) {
    high[i] = from[i] < 0 ? -1 : ::fcntl(from[i], F_DUPFD_CLOEXEC, 16);
    if (high[i] < 0) report_and_exit(plan.report_fd, errno == 0 ? EBADF : errno);
  }
  for (int i = 0; i < 4; ++i) {
    if (::dup2(high[i], i) < 0) report_and_exit(plan.report_fd, errno);
  }
  if (::dup3(high[4], kReport, O_CLOEXEC) < 0) report_and_exit(plan.report_fd, errno);
  close_from(kReport + 1);

  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  const int signals = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0 || (signals != kSignals && ::dup3(signals, kSignals, O_CLOEXEC) < 0)) report_and_exit(kReport, errno);

  const pid_t program = raw_fork();
  if (program < 0) report_and_exit(kReport, errno);
  if (program == 0) exec_program(plan);
  ::setpgid(program, program);
  ::close(kReport);
  ::close(STDIN_FILENO);
  ::close(STDOUT_FILENO);

  int status = 0;
  bool program_ended = false;
  pollfd fds[2] = {{kLifeline, POLLIN, 0}, {kSignals, POLLIN, 0}};
  while (!program_ended) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) {
      signalfd_siginfo info[8];
      while (::read(kSignals, info, sizeof info) > 0) {
      }
    }
    int st = 0;
    for (pid_t ended; (ended = ::wait4(-1, &st, WNOHANG, nullptr)) > 0;) {
      if (ended == program) {
        status = st;
        program_ended = true;
      }
    }
    if (fds[0].revents != 0) break;  // stopped, or this process's parent ended
  }
  if (!program_ended) ::kill(-program, SIGKILL);
  end_descendants(::getpid());
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0);
}

}  // namespace core::proc::detail
