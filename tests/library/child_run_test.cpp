// Work run in a child process answers as soon as its child has written,
// whatever other children the process forks meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "library/child_run.hpp"

namespace {

using namespace std::chrono_literals;

// The cover renderer's pattern: a lock held across each fork, released in
// `on_forked`. Another thread forks a long-running child the moment the lock
// is released; that child must not keep the first child's pipe open, or the
// first answer waits for it (here: until its own budget runs out).
TEST(ChildRun, AnotherForkDoesNotHoldBackTheAnswer) {
  std::mutex fork_lock;
  std::promise<void> slow_forked;
  std::thread slow;
  std::unique_lock quick_lock(fork_lock);
  auto quick = library::run_in_child(
      3s, [] { return core::Result<std::string>("done"); },
      [&] {
        quick_lock.unlock();
        slow = std::thread([&] {
          std::unique_lock lock(fork_lock);
          auto r = library::run_in_child(
              10s,
              [] {
                std::this_thread::sleep_for(4s);
                return core::Result<std::string>("slow");
              },
              [&] {
                lock.unlock();
                slow_forked.set_value();
              });
          EXPECT_TRUE(r) << r.error();
        });
        slow_forked.get_future().wait();
      });
  slow.join();
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ(*quick, "done");
}

TEST(ChildRun, ErrorsTimeOutAndAnswers) {
  auto ok = library::run_in_child(5s, [] { return core::Result<std::string>("text"); });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "text");
  auto failed = library::run_in_child(5s, [] { return core::Result<std::string>(core::fail("bad page")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "bad page");
  auto slow = library::run_in_child(200ms, [] {
    std::this_thread::sleep_for(30s);
    return core::Result<std::string>("never");
  });
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "timed out");
}

}  // namespace
