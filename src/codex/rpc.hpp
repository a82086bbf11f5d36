#pragma once
// The client side of the JSON-RPC exchange with the Codex adapter: the
// per-run protocol state shared by the start and the run's reader thread,
// requests with reply slots and a time-out, and reading a reply's error.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/run_table.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"

namespace codex {

using Json = core::json::Json;

inline constexpr size_t kMaxAnswerBytes = 8u << 20;
inline constexpr size_t kMaxToolNames = 4096;

// A one-message channel for the reply to one request.
struct ReplySlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Json> reply;
  bool closed = false;
};

// Protocol state of one run. Each member group has its own lock and no
// code holds two of them at once.
struct CodexRun {
  std::shared_ptr<bridge::StdinPipe> input;

  std::mutex pending_mu;
  std::map<int64_t, std::shared_ptr<ReplySlot>> pending;
  bool output_ended = false;  // under pending_mu: no reply can come any more

  std::atomic<int64_t> prompt_id{-1};
  std::atomic<int64_t> next_id{1};  // used by the start only

  // The answer so far, for the final line; at most kMaxAnswerBytes of it
  // are kept (the deltas beyond still go out).
  std::mutex answer_mu;
  std::string answer;
  size_t max_answer = kMaxAnswerBytes;

  // Tool names by call id, at most kMaxToolNames of them.
  std::mutex names_mu;
  std::map<std::string, std::string, std::less<>> tool_names;

  // Hands a reply to its waiting request; a reply nobody waits for is dropped.
  void deliver(int64_t id, Json reply);
  // The agent's output has ended: every waiting request gives up.
  void close_pending();
};

// Writes one message (compact, members in byte order) and "\n" under the
// input's lock; with a deadline, "bridge_write_timeout" when the agent has
// not taken it by then.
core::Status write_message(bridge::StdinPipe& input, const Json& message);
core::Status write_message(bridge::StdinPipe& input, const Json& message,
                           std::chrono::steady_clock::time_point deadline);

// One request that waits for its reply at most `timeout`. Failures: the
// write error's text, "bridge_response_timeout" (no reply in time, or the
// agent's output ended first).
core::Result<Json> send_request(CodexRun& run, const std::string& method, Json params,
                                std::chrono::milliseconds timeout);

struct RpcError {
  std::string message;
  int32_t code = -1;
};
// The reply's `error`, or none.
std::optional<RpcError> rpc_error(const Json& reply);

}  // namespace codex
