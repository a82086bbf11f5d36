/*
 * Starts queued tasks in submission order on threads that come and go with demand. submit wakes an
 * idle worker, starts a new one, or leaves the task queued at the cap; worker_loop takes tasks
 * until it idles out or the pool stops with an empty queue. One mutex guards the queue, counters
 * and thread handles, and is released while a task runs.
 */
#include "commands/blocking_pool.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace commands {

BlockingPool::BlockingPool(size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(std::max<size_t>(1, max_threads)), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    // Workers need the mutex to finish, so the handles are moved out and joined without it.
    threads = std::move(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mu_);
  return alive_;
}

void BlockingPool::reap_finished_locked() {
  if (finished_.empty()) return;
  for (auto id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      it->join();  // the thread has left its loop; join returns at once
      threads_.erase(it);
    }
  }
  finished_.clear();
}

void BlockingPool::submit(Task task) {
  std::unique_lock lock(mu_);
  queue_.push_back(Item{next_id_++, std::move(task)});
  reap_finished_locked();
  // A notified worker counts as idle until it has the lock again, so the test compares with the
  // queue length: with one idle thread and two queued tasks, 1 < 2 starts another thread.
  if (idle_ >= queue_.size() || alive_ >= max_threads_) {
    cv_.notify_one();
    return;
  }
  ++alive_;
  try {
    threads_.emplace_back([this] { worker_loop(); });
  } catch (...) {
    --alive_;
    if (alive_ == 0) {
      // Nothing could run the task: give it back to the caller's error path.
      queue_.pop_back();
      throw;
    }
    cv_.notify_one();  // a running thread will pick it up
  }
}

void BlockingPool::worker_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    bool woke = cv_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {
      if (stopping_ || !woke) break;
      continue;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      item.task(item.id);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "blocking task %llu failed: %s\n", static_cast<unsigned long long>(item.id), e.what());
    } catch (...) {
      std::fprintf(stderr, "blocking task %llu failed\n", static_cast<unsigned long long>(item.id));
    }
    item.task = nullptr;  // release captures outside the lock
    lock.lock();
  }
  --alive_;
  // While stopping, the destructor holds the handles and joins them, so no id is filed.
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

}  // namespace commands
