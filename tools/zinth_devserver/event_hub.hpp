#pragma once
// Fans events out to every connected event stream. Each subscriber has its
// own queue of shared events, bounded in bytes: a stream whose client stops
// reading is closed once its queue is full (the page's event source then
// reconnects), so it holds neither memory nor the publishers. Closing the
// hub wakes and ends every stream.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace devserver {

class EventHub {
 public:
  struct Event {
    std::string name;
    std::string json;
  };
  class Subscription;

  // What one stream may have waiting before it is dropped.
  static constexpr size_t kDefaultQueueBytes = 32u << 20;

  explicit EventHub(size_t max_queue_bytes = kDefaultQueueBytes) : max_queue_bytes_(max_queue_bytes) {}

  std::shared_ptr<Subscription> subscribe();
  void publish(const std::string& name, const std::string& json);
  void close();

  class Subscription {
   public:
    // Waits up to `timeout` for the next event; null on time-out or close.
    std::shared_ptr<const Event> next(std::chrono::milliseconds timeout);
    // Closed by the hub, or dropped for falling behind.
    bool closed() const;
    bool dropped() const;
    ~Subscription();

   private:
    friend class EventHub;
    EventHub* hub_ = nullptr;
    std::list<Subscription*>::iterator self_;
    std::deque<std::shared_ptr<const Event>> queue_;
    size_t queued_bytes_ = 0;
    bool closed_ = false;
    bool dropped_ = false;
  };

 private:
  const size_t max_queue_bytes_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Subscription*> subscribers_;
  bool closed_ = false;
};

}  // namespace devserver
