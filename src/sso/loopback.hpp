#pragma once
// The loopback receiver of the hosted-service sign-in: a listener on
// 127.0.0.1 with a port the system chooses, served by one thread per start
// until the callback arrives, the deadline passes, or a newer start
// replaces it. A start may name the state the real callback carries: a GET
// on "/callback" with any other state is answered with the failure page and
// the listener goes on waiting; without one the first callback ends it. The thread reads every accepted connection at once, each
// within a short budget, so local connections that send nothing never delay
// the redirect. Other requests are answered 404 or 405 and the listener goes
// on waiting. Code and state are handed to `sso_loopback_wait` and never
// written into the page.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/child_process.hpp"
#include "core/result.hpp"

namespace commands {
class Table;
}

namespace sso {

struct SsoLoopbackStartDto {
  std::string redirect_uri;
  uint16_t port = 0;
};

struct SsoLoopbackResultDto {
  std::string code;
  std::optional<std::string> state;
};

// The channel from a callback thread to the wait: one result, or closed
// without one.
struct ResultChannel {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<SsoLoopbackResultDto> result;
  bool closed = false;
  void send(SsoLoopbackResultDto r);
  void close();
  // Waits for the result; none when the channel closed without one.
  std::optional<SsoLoopbackResultDto> receive();
};

// Wakes a callback thread so that it closes its listener and ends.
class Canceller {
 public:
  Canceller();
  void cancel();
  int wait_fd() const { return read_.get(); }

 private:
  core::Fd read_;
  core::Fd write_;
};

struct LoopbackAuthState {
  std::mutex mu;
  std::shared_ptr<ResultChannel> receiver;  // of the most recent start
  std::shared_ptr<Canceller> listener;      // the most recent start's listener
  // How long a listener waits for the callback in all.
  std::chrono::milliseconds deadline{std::chrono::seconds(120)};
  // How long one connection may take to send its request line.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(2)};

  // Closes the current listener (its wait answers "zinth_sso_cancelled").
  void shutdown();
};
std::shared_ptr<LoopbackAuthState> make_state();

// Failures: "zinth_sso_listen_failed: " + system text.
core::Result<SsoLoopbackStartDto> loopback_start(LoopbackAuthState& state,
                                                 std::optional<std::string> expected_state = std::nullopt);
// Failures: "zinth_sso_not_started", "zinth_sso_cancelled".
core::Result<SsoLoopbackResultDto> loopback_wait(LoopbackAuthState& state);

// The decoded value of the first parameter named `name` (each byte, after
// "+" and "%XX" decoding, becomes the character U+0000..U+00FF).
std::optional<std::string> query_param(std::string_view query, std::string_view name);
std::string result_page(bool success);
// "HTTP/1.1 <status>\r\n" headers and body, as one text.
std::string http_response(std::string_view status, std::string_view body);

// What one request line asks for.
struct RequestOutcome {
  enum class Kind { Callback, NotFound, MethodNotAllowed } kind;
  SsoLoopbackResultDto result;  // Callback only
};
RequestOutcome classify_request_line(std::string_view request_line);

void register_commands(commands::Table& t, std::shared_ptr<LoopbackAuthState> state);

}  // namespace sso
