#pragma once
// Fans events out to every connected event stream. Each subscriber has its
// own queue; closing the hub wakes and ends every stream.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace devserver {

class EventHub {
 public:
  struct Event {
    std::string name;
    std::string json;
  };
  class Subscription;

  std::shared_ptr<Subscription> subscribe();
  void publish(const std::string& name, const std::string& json);
  void close();

  class Subscription {
   public:
    // Waits up to `timeout` for the next event; none on time-out or close.
    std::optional<Event> next(std::chrono::milliseconds timeout);
    bool closed() const;
    ~Subscription();

   private:
    friend class EventHub;
    EventHub* hub_ = nullptr;
    std::list<Subscription*>::iterator self_;
    std::deque<Event> queue_;
    bool closed_ = false;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Subscription*> subscribers_;
  bool closed_ = false;
};

}  // namespace devserver
