#include "commands/dispatcher.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace commands {

// Simple form: each off-thread call runs on a thread of its own; the
// destructor waits for running calls to finish.
struct Dispatcher::Impl {
  Table table;
  Context ctx;
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
};

Dispatcher::Dispatcher(Table table, Context ctx) : impl_(std::make_unique<Impl>()) {
  impl_->table = std::move(table);
  impl_->ctx = std::move(ctx);
}

Dispatcher::~Dispatcher() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->running == 0; });
}

const Table& Dispatcher::table() const { return impl_->table; }
const Context& Dispatcher::context() const { return impl_->ctx; }

bool Dispatcher::dispatch(const std::string& name, Payload payload, Done done) {
  const Command* c = impl_->table.find(name);
  if (c == nullptr) return false;
  if (c->runs == Runs::Main) {
    done(call(impl_->table, name, payload, impl_->ctx));
    return true;
  }
  {
    std::lock_guard lock(impl_->mu);
    ++impl_->running;
  }
  Impl* impl = impl_.get();
  std::thread([impl, name, payload = std::move(payload), done = std::move(done)]() mutable {
    Reply r = call(impl->table, name, payload, impl->ctx);
    done(std::move(r));
    std::lock_guard lock(impl->mu);
    --impl->running;
    impl->cv.notify_all();
  }).detach();
  return true;
}

}  // namespace commands
