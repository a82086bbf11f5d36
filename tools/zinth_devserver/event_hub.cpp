#include "event_hub.hpp"

namespace devserver {

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
  auto sub = std::make_shared<Subscription>();
  std::lock_guard lock(mu_);
  sub->hub_ = this;
  sub->closed_ = closed_;
  sub->self_ = subscribers_.insert(subscribers_.end(), sub.get());
  return sub;
}

void EventHub::publish(const std::string& name, const std::string& json) {
  std::lock_guard lock(mu_);
  for (auto* s : subscribers_) s->queue_.push_back(Event{name, json});
  cv_.notify_all();
}

void EventHub::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto* s : subscribers_) s->closed_ = true;
  cv_.notify_all();
}

std::optional<EventHub::Event> EventHub::Subscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(hub_->mu_);
  hub_->cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  Event e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

bool EventHub::Subscription::closed() const {
  std::lock_guard lock(hub_->mu_);
  return closed_;
}

EventHub::Subscription::~Subscription() {
  if (hub_ == nullptr) return;
  std::lock_guard lock(hub_->mu_);
  hub_->subscribers_.erase(self_);
}

}  // namespace devserver
