// The dispatcher: bodies off the caller's thread on a capped pool, calls that
// finish independently, and failures turned into refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/blocking_pool.hpp"
#include "commands/dispatcher.hpp"

namespace {

using namespace std::chrono_literals;
using commands::Payload;
using commands::Reply;

// Runs hand-made command bodies through a Dispatcher, and tasks through a bare BlockingPool, to
// check where they run, how many overlap and that each call is answered. Bodies and callbacks
// report through promises and atomics that belong to the test and are captured by reference. Those
// must therefore outlive the calls, which is why the tests wait on futures or let the dispatcher's
// destructor drain the queue.
commands::Table sleepy_table(std::atomic<int>& running, std::atomic<int>& peak) {
  commands::Table t;
  t.set("library_list_books", commands::Runs::Pool, [&](const Payload&, const commands::Context&) -> Reply {
    // The value returned by the increment includes this body, so two bodies starting together
    // cannot both read the same count.
    int now = ++running;
    int seen = peak.load();
    // Raises peak to now unless it is already as high. A failed exchange reloads seen: with now 5
    // and seen 3, another thread storing 4 makes it fail, and the loop retries against 4.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    // Holding the body open lets calls overlap; instant bodies might never push peak above 1.
    std::this_thread::sleep_for(20ms);
    --running;
    return "[]";
  });
  return t;
}

TEST(Dispatcher, BodiesRunOffTheCallerThreadExceptMain) {
  commands::Table t;
  // Plain variables suffice, because the ids are compared only after the futures have delivered
  // the replies, which orders the writes before the reads.
  std::thread::id pool_id, main_id;
  t.set("library_list_books", commands::Runs::Pool, [&](const Payload&, const commands::Context&) -> Reply {
    pool_id = std::this_thread::get_id();
    return "[]";
  });
  t.set("sso_loopback_start", commands::Runs::Async, [&](const Payload&, const commands::Context&) -> Reply {
    return "null";
  });
  t.set("greet", commands::Runs::Main, [&](const Payload&, const commands::Context&) -> Reply {
    main_id = std::this_thread::get_id();
    return "\"hi\"";
  });
  commands::Dispatcher d(std::move(t), {});
  std::promise<Reply> a, b, c;
  ASSERT_TRUE(d.dispatch("library_list_books", {}, [&](Reply r) { a.set_value(std::move(r)); }));
  ASSERT_TRUE(d.dispatch("sso_loopback_start", {}, [&](Reply r) { b.set_value(std::move(r)); }));
  ASSERT_TRUE(d.dispatch("greet", {}, [&](Reply r) { c.set_value(std::move(r)); }));
  EXPECT_EQ(*a.get_future().get(), "[]");
  EXPECT_EQ(*b.get_future().get(), "null");
  EXPECT_EQ(*c.get_future().get(), "\"hi\"");
  EXPECT_NE(pool_id, std::this_thread::get_id());
  EXPECT_EQ(main_id, std::this_thread::get_id());
  EXPECT_FALSE(d.dispatch("nope", {}, [](Reply) { FAIL() << "answered an unknown name"; }));
}

TEST(Dispatcher, ManyCallsAreAllAnsweredWithinTheCap) {
  std::atomic<int> running{0}, peak{0};
  constexpr int kCalls = 200;
  std::atomic<int> answered{0}, errors{0};
  {
    // Declared inside a block, after the counters, so the callbacks still have them while the
    // destructor drains the queue.
    commands::Dispatcher d(sleepy_table(running, peak), {}, 16);
    for (int i = 0; i < kCalls; ++i) {
      d.dispatch("library_list_books", {}, [&](Reply r) {
        if (!r) ++errors;
        ++answered;
      });
    }
    EXPECT_LE(d.pool_threads(), 16u);
  }  // the destructor waits for every queued call
  // No wait is needed here, as the dispatcher is already gone. With 16 threads, 200 calls of 20 ms
  // take at least 13 rounds, about 260 ms.
  EXPECT_EQ(answered.load(), kCalls);
  EXPECT_EQ(errors.load(), 0);
  EXPECT_LE(peak.load(), 16);
  // Guards against a pool that keeps within the cap merely by running one body at a time.
  EXPECT_GT(peak.load(), 1);
}

TEST(Dispatcher, SlowCallDoesNotDelayAnother) {
  commands::Table t;
  std::promise<void> release;
  auto released = release.get_future().share();
  t.set("sso_loopback_wait", commands::Runs::Pool, [released](const Payload&, const commands::Context&) -> Reply {
    released.wait();
    return "null";
  });
  t.set("library_list_books", commands::Runs::Pool,
        [](const Payload&, const commands::Context&) -> Reply { return "[]"; });
  commands::Dispatcher d(std::move(t), {});
  std::promise<Reply> slow, fast;
  d.dispatch("sso_loopback_wait", {}, [&](Reply r) { slow.set_value(std::move(r)); });
  d.dispatch("library_list_books", {}, [&](Reply r) { fast.set_value(std::move(r)); });
  auto fast_future = fast.get_future();
  // The slow body is still blocked at this point, so an answer can only come from a call that did
  // not wait for it.
  ASSERT_EQ(fast_future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*fast_future.get(), "[]");
  // Must come before the wait on slow, whose body would otherwise never return.
  release.set_value();
  EXPECT_EQ(*slow.get_future().get(), "null");
}

TEST(Dispatcher, ThrowingBodyAndThrowingCallbackDoNotCrash) {
  commands::Table t;
  t.set("library_list_books", commands::Runs::Pool,
        [](const Payload&, const commands::Context&) -> Reply { throw std::runtime_error("boom"); });
  commands::Dispatcher d(std::move(t), {});
  std::promise<Reply> p;
  d.dispatch("library_list_books", {}, [&](Reply r) { p.set_value(std::move(r)); });
  Reply r = p.get_future().get();
  ASSERT_FALSE(r);
  // The dispatcher picks the task number itself, so only the text around it is compared.
  EXPECT_TRUE(r.error().starts_with("task ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" panicked with message \"boom\"")) << r.error();

  std::promise<void> after;
  d.dispatch("library_list_books", {}, [](Reply) { throw std::runtime_error("callback"); });
  // An answer to this later call shows that the exception from the previous callback did not take
  // the pool down.
  d.dispatch("library_list_books", {}, [&](Reply) { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
}

TEST(BlockingPool, IdleThreadsLeaveAndTaskIdsAreDistinct) {
  commands::BlockingPool pool(4, 50ms);
  std::mutex mu;
  std::vector<uint64_t> ids;
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) {
    pool.submit([&](uint64_t id) {
      std::lock_guard lock(mu);
      ids.push_back(id);
      ++done;
    });
  }
  for (int i = 0; i < 500 && done < 20; ++i) std::this_thread::sleep_for(5ms);
  // Fatal, because the ids are then read without the lock, which is sound only once all 20 tasks
  // have stored theirs.
  ASSERT_EQ(done.load(), 20);
  // unique finds only neighbouring duplicates, so equal ids have to be brought together first.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // Threads should leave after 50 ms idle; the loop allows at least a second before the count is
  // checked.
  for (int i = 0; i < 100 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  std::promise<void> again;
  // With no threads left, this task can run only if the pool starts a new one.
  pool.submit([&](uint64_t) { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
