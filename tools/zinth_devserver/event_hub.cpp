/*
 * Hands published events to subscribers through queues guarded by one hub mutex. Publishing queues
 * a pointer to a single shared event, and a waiting subscriber is woken to take it. Subscriptions
 * lock the hub's mutex even while being destroyed, so the hub must outlive them.
 */
#include "event_hub.hpp"

namespace devserver {

namespace {

// The flat 64 gives even an empty event a cost, so the byte limit bounds the number of queued
// events too.
size_t cost(const EventHub::Event& e) { return e.name.size() + e.json.size() + 64; }

}  // namespace

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
  auto sub = std::make_shared<Subscription>();
  std::lock_guard lock(mu_);
  sub->hub_ = this;
  sub->closed_ = closed_;
  // A list iterator stays valid while other subscribers come and go, so the destructor can erase
  // its own entry directly.
  sub->self_ = subscribers_.insert(subscribers_.end(), sub.get());
  return sub;
}

void EventHub::publish(const std::string& name, const std::string& json) {
  auto event = std::make_shared<const Event>(Event{name, json});
  const size_t bytes = cost(*event);
  std::lock_guard lock(mu_);
  for (auto* s : subscribers_) {
    if (s->closed_) continue;
    if (s->queued_bytes_ + bytes > max_queue_bytes_) {
      // The client fell behind: its stream ends instead of growing.
      s->closed_ = true;
      s->dropped_ = true;
      s->queue_.clear();
      s->queued_bytes_ = 0;
      continue;
    }
    s->queue_.push_back(event);
    s->queued_bytes_ += bytes;
  }
  cv_.notify_all();
}

void EventHub::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto* s : subscribers_) s->closed_ = true;
  cv_.notify_all();
}

std::shared_ptr<const EventHub::Event> EventHub::Subscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(hub_->mu_);
  hub_->cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  // Tests the queue, not closed_, so events queued before a close can still be taken.
  if (queue_.empty()) return nullptr;
  auto e = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= cost(*e);
  return e;
}

bool EventHub::Subscription::closed() const {
  std::lock_guard lock(hub_->mu_);
  return closed_;
}

bool EventHub::Subscription::dropped() const {
  std::lock_guard lock(hub_->mu_);
  return dropped_;
}

EventHub::Subscription::~Subscription() {
  if (hub_ == nullptr) return;
  std::lock_guard lock(hub_->mu_);
  hub_->subscribers_.erase(self_);
}

}  // namespace devserver
