/*
 * Counts live connections under one mutex: enqueue raises the count before starting a detached
 * thread, which lowers it last, and shutdown waits for zero.
 */
#include "connection_threads.hpp"

#include <thread>

namespace devserver {

void ConnectionThreads::enqueue(std::function<void()> fn) {
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return running_ < max_; });
    ++running_;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    finished();
  }).detach();
}

void ConnectionThreads::finished() {
  std::lock_guard lock(mu_);
  --running_;
  cv_.notify_all();
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace devserver
