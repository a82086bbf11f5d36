#pragma once
// The blocking pool that command bodies run on: threads are started on
// demand up to a cap, work beyond the cap waits in a queue, and threads that
// stay idle for a while leave again. Each submitted task gets an id, used in
// the refusal text of a body that fails abnormally.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace commands {

class BlockingPool {
 public:
  using Task = std::function<void(uint64_t task_id)>;

  explicit BlockingPool(size_t max_threads = 64,
                        std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~BlockingPool();  // finishes queued and running tasks, then joins
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `task`; it runs on a pool thread, never on the caller's.
  void submit(Task task);

  size_t max_threads() const { return max_threads_; }
  // Threads alive now (for tests and benchmarks).
  size_t thread_count() const;

 private:
  struct Item {
    uint64_t id;
    Task task;
  };
  void worker_loop();
  void reap_finished_locked();

  const size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // threads that left; joined lazily
  size_t alive_ = 0;
  size_t idle_ = 0;
  uint64_t next_id_ = 1;
  bool stopping_ = false;
};

}  // namespace commands
