#include "core/child_process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for an agent program whose helpers escape its process group:
// a new session, a group of its own, and a double fork into a new session.
// Each writes its pid to a file; "ready" goes out once all are written.
constexpr const char* kEscapingProgram =
    "#!/bin/sh\n"
    "setsid sleep 1000 & echo $! > a.pid\n"
    "perl -e 'setpgrp(0, 0); exec \"sleep\", \"1000\"' & echo $! > b.pid\n"
    "(setsid sleep 1000 & echo $! > c.pid)\n"
    "echo ready\n";

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' && text[paren + 2] != 'X';
}

// Only a hang reaches the limit.
bool eventually(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::vector<pid_t> escaped_pids(const fs::path& dir) {
  std::vector<pid_t> out;
  for (const char* name : {"a.pid", "b.pid", "c.pid"}) {
    std::ifstream in(dir / name);
    long pid = 0;
    if (in >> pid) out.push_back(static_cast<pid_t>(pid));
  }
  return out;
}

class ChildProcess : public ::testing::Test {
 protected:
  void SetUp() override { program_ = dir_ / "agent"; }
  // Starts the stand-in and reads up to its "ready".
  core::proc::Child start(core::Fd& in, core::Fd& out) {
    std::ofstream(program_) << kEscapingProgram << ending_;
    fs::permissions(program_, fs::perms::owner_all);
    auto child = core::proc::Child::spawn({program_, program_.parent_path(), {}}, in, out);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    std::string got;
    char c;
    while (got.find('\n') == std::string::npos && ::read(out.get(), &c, 1) == 1) got.push_back(c);
    EXPECT_EQ(got, "ready\n");
    return child ? std::move(*child) : core::proc::Child();
  }

  testing_support::TempDir dir_;
  fs::path program_;
  std::string ending_ = "exec sleep 1000\n";
};

TEST_F(ChildProcess, EndingAChildEndsTheDescendantsThatLeftItsGroup) {
  // Ended by a stop, or by itself: nothing it started outlives it.
  for (const char* ending : {"exec sleep 1000\n", "read line\nexit 0\n"}) {
    ending_ = ending;
    core::Fd in, out;
    core::proc::Child child = start(in, out);
    const auto escaped = escaped_pids(dir_.path());
    ASSERT_EQ(escaped.size(), 3u);
    for (pid_t pid : escaped) EXPECT_TRUE(alive(pid)) << ending;
    if (ending_ == "exec sleep 1000\n") child.kill();
    else ASSERT_TRUE(core::proc::write_all(in.get(), "\n"));
    child.wait();
    for (pid_t pid : escaped) EXPECT_FALSE(alive(pid)) << ending << " " << pid;
    // Their output has ended with them: no escaped helper holds it open.
    pollfd ended{out.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 0), 1) << ending;
    char c;
    EXPECT_EQ(::read(out.get(), &c, 1), 0) << ending;
  }
}

TEST_F(ChildProcess, TheEndOfTheStartingProcessEndsEveryDescendant) {
  // However the starting process ends (here killed outright), its children's
  // descendants go with it. The dying process is this test run again, which
  // takes the folder from the environment.
  constexpr const char* kFolderVariable = "ZINTH_TEST_KEEPER_FOLDER";
  if (const char* given = std::getenv(kFolderVariable)) program_ = fs::path(given) / "agent";
  else ::setenv(kFolderVariable, dir_.path().c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto start_and_die = [this] {
    core::Fd in;
    core::Fd out;
    core::proc::Child child = start(in, out);
    ::kill(::getpid(), SIGKILL);
  };
  EXPECT_EXIT(start_and_die(), ::testing::KilledBySignal(SIGKILL), "");
  ::unsetenv(kFolderVariable);
  const auto escaped = escaped_pids(dir_.path());
  ASSERT_EQ(escaped.size(), 3u);
  for (pid_t pid : escaped) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << pid;
}

TEST_F(ChildProcess, AProgramThatCannotStartIsAnError) {
  core::Fd in, out;
  auto missing = core::proc::Child::spawn({dir_ / "missing", dir_.path(), {}}, in, out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  std::ofstream(program_) << kEscapingProgram;
  fs::permissions(program_, fs::perms::owner_all);
  auto bad_dir = core::proc::Child::spawn({program_, dir_ / "missing", {}}, in, out);
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error(), "No such file or directory");
}

}  // namespace
