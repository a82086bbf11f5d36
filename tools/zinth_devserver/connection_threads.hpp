#pragma once
// The server's task queue: every connection runs on a thread of its own, up
// to a cap of live connections (beyond it the accept loop waits for one to
// end). A long-lived event stream then holds only its own thread, never a
// worker that other requests are waiting for.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <httplib.h>
#include <mutex>

namespace devserver {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max_connections) : max_(max_connections) {}
  void enqueue(std::function<void()> fn) override;
  // Waits until every connection thread has ended.
  void shutdown() override;

 private:
  void finished();

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t running_ = 0;
};

}  // namespace devserver
