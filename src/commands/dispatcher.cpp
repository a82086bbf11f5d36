#include "commands/dispatcher.hpp"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <exception>

#include "commands/blocking_pool.hpp"

namespace commands {

struct Dispatcher::Impl {
  Table table;
  Context ctx;
  // Declared after the table: drained before it is destroyed. Async bodies
  // (agent bridges, the sign-in receiver) have their own threads, so an
  // agent that is slow to answer or a pending sign-in never holds a worker
  // that database commands wait for.
  BlockingPool async_pool;
  BlockingPool pool;

  Impl(Table t, Context c, size_t max_threads)
      : table(std::move(t)), ctx(std::move(c)), async_pool(max_threads), pool(max_threads) {}
};

namespace {

// `done` belongs to the caller; a throwing callback must not take the
// process down from a pool thread. Each call is answered exactly once: the
// caller's `answered` flag checks it in the sanitizer build.
void answer(const Dispatcher::Done& done, std::atomic<bool>& answered, Reply reply) {
  [[maybe_unused]] const bool again = answered.exchange(true);
  assert(!again && "a command call is answered exactly once");
  try {
    done(std::move(reply));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "command reply callback failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "command reply callback failed\n");
  }
}

}  // namespace

Dispatcher::Dispatcher(Table table, Context ctx, size_t max_threads)
    : impl_(std::make_unique<Impl>(std::move(table), std::move(ctx), max_threads)) {}

Dispatcher::~Dispatcher() {
  // Long waits (a pending sign-in, an agent handshake) end first, so that
  // draining the pools below does not wait for them.
  impl_->table.shutdown();
}

const Table& Dispatcher::table() const { return impl_->table; }
const Context& Dispatcher::context() const { return impl_->ctx; }
size_t Dispatcher::pool_threads() const { return impl_->pool.thread_count(); }

bool Dispatcher::dispatch(const std::string& name, Payload payload, Done done) {
  const Command* c = impl_->table.find(name);
  if (c == nullptr) return false;
  if (c->runs == Runs::Main) {
    std::atomic<bool> answered{false};
    answer(done, answered, call(impl_->table, name, payload, impl_->ctx));
    return true;
  }
  Impl* impl = impl_.get();
  // Drained pools run every queued call, so a call is answered before its
  // record goes.
  struct Pending {
    Done done;
    std::atomic<bool> answered{false};
    ~Pending() { assert(answered.load() && "a command call is answered exactly once"); }
  };
  auto pending = std::make_shared<Pending>(std::move(done));
  try {
    BlockingPool& target = c->runs == Runs::Async ? impl->async_pool : impl->pool;
    target.submit([impl, name, payload = std::move(payload), pending](uint64_t task_id) {
      answer(pending->done, pending->answered, call(impl->table, name, payload, impl->ctx, task_id));
    });
  } catch (const std::exception& e) {
    // No thread could be started for the call.
    answer(pending->done, pending->answered, core::fail(std::string("failed to spawn blocking task: ") + e.what()));
  }
  return true;
}

}  // namespace commands
