/*
 * Matches JSON-RPC replies to the threads waiting for them. send_request files a slot under a
 * fresh id, writes the message and sleeps; deliver fills that slot when the reply comes, and
 * close_pending wakes the remaining sleepers once output ends. The pending lock and a slot's lock
 * are taken one after the other, never together.
 */
#include "codex/rpc.hpp"

#include <limits>

namespace codex {

void CodexRun::deliver(int64_t id, Json reply) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(pending_mu);
    auto it = pending.find(id);
    if (it == pending.end()) return;
    slot = std::move(it->second);
    pending.erase(it);
  }
  std::lock_guard lock(slot->mu);
  slot->reply = std::move(reply);
  slot->cv.notify_all();
}

void CodexRun::close_pending() {
  std::map<int64_t, std::shared_ptr<ReplySlot>> taken;
  {
    std::lock_guard lock(pending_mu);
    // Flag and swap share one lock hold, so a request racing with the end is either in the taken
    // map and woken, or sees the flag and fails at once instead of waiting out its time-out.
    output_ended = true;
    taken.swap(pending);
  }
  for (auto& [id, slot] : taken) {
    std::lock_guard lock(slot->mu);
    slot->closed = true;
    slot->cv.notify_all();
  }
}

core::Status write_message(bridge::StdinPipe& input, const Json& message) {
  return bridge::write_line(input, core::json::compact(message));
}

core::Status write_message(bridge::StdinPipe& input, const Json& message,
                           std::chrono::steady_clock::time_point deadline) {
  return bridge::write_line(input, core::json::compact(message), deadline);
}

core::Result<Json> send_request(CodexRun& run, const std::string& method, Json params,
                                std::chrono::milliseconds timeout) {
  const int64_t id = run.next_id.fetch_add(1);
  auto slot = std::make_shared<ReplySlot>();
  {
    // The slot is filed before the write because the reply may arrive before write_message
    // returns.
    std::lock_guard lock(run.pending_mu);
    if (run.output_ended) return core::fail("bridge_response_timeout");
    run.pending[id] = slot;
  }
  auto forget = [&run, id] {
    std::lock_guard lock(run.pending_mu);
    run.pending.erase(id);
  };
  Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  if (auto w = write_message(*run.input, request); !w) {
    forget();
    return core::fail(w.error());
  }
  std::unique_lock lock(slot->mu);
  // Waking through close_pending leaves the slot without a reply, so it ends in the same failure
  // as a time-out.
  if (!slot->cv.wait_for(lock, timeout, [&] { return slot->reply.has_value() || slot->closed; }) || !slot->reply) {
    // forget takes pending_mu, so the slot's lock is given up first.
    lock.unlock();
    forget();  // a late reply finds nobody waiting and is dropped
    return core::fail("bridge_response_timeout");
  }
  return std::move(*slot->reply);
}

std::optional<RpcError> rpc_error(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto err = reply.find("error");
  if (err == reply.end()) return std::nullopt;
  RpcError out;
  out.message = "request_failed";
  if (err->is_object()) {
    auto code = err->find("code");
    if (code != err->end()) {
      // An unsigned code above the int64 maximum keeps the default -1, as does a missing or
      // non-integer one.
      if (code->is_number_integer() && !code->is_number_unsigned()) {
        out.code = static_cast<int32_t>(code->get<int64_t>());
      } else if (code->is_number_unsigned() &&
                 code->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        out.code = static_cast<int32_t>(static_cast<int64_t>(code->get<uint64_t>()));
      }
    }
    auto message = err->find("message");
    if (message != err->end() && message->is_string()) out.message = message->get<std::string>();
  }
  return out;
}

}  // namespace codex
