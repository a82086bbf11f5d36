#include "sso/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/text.hpp"

namespace sso {

using Clock = std::chrono::steady_clock;
using core::proc::Fd;

// ---- the channel and the canceller ----

void ResultChannel::send(SsoLoopbackResultDto r) {
  std::lock_guard lock(mu);
  if (closed || result) return;
  result = std::move(r);
  cv.notify_all();
}

void ResultChannel::close() {
  std::lock_guard lock(mu);
  closed = true;
  cv.notify_all();
}

std::optional<SsoLoopbackResultDto> ResultChannel::receive() {
  std::unique_lock lock(mu);
  cv.wait(lock, [this] { return result.has_value() || closed; });
  return result;
}

Canceller::Canceller() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_ = Fd(fds[0]);
    write_ = Fd(fds[1]);
  }
}

void Canceller::cancel() {
  if (write_) {
    const char byte = 1;
    (void)!::write(write_.get(), &byte, 1);
  }
}

void LoopbackAuthState::shutdown() {
  std::shared_ptr<Canceller> current;
  {
    std::lock_guard lock(mu);
    current = std::move(listener);
  }
  if (current) current->cancel();
}

std::shared_ptr<LoopbackAuthState> make_state() { return std::make_shared<LoopbackAuthState>(); }

// ---- requests ----

namespace {

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_value(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    char32_t cp = c;
    if (c == '+') {
      cp = ' ';
    } else if (c == '%' && i + 2 < raw.size()) {
      int hi = hex_value(static_cast<unsigned char>(raw[i + 1]));
      int lo = hex_value(static_cast<unsigned char>(raw[i + 2]));
      if (hi >= 0 && lo >= 0) {
        cp = static_cast<char32_t>(hi * 16 + lo);
        i += 2;
      }
    }
    core::text::append_utf8(out, cp);
  }
  return out;
}

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = core::text::decode_utf8(s, i, cp);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The first two pieces of `line` split at runs of white space.
std::pair<std::string, std::string> method_and_target(std::string_view line) {
  std::string pieces[2];
  int piece = -1;
  bool in_space = true;
  for (size_t i = 0; i < line.size();) {
    char32_t cp = 0;
    size_t n = core::text::decode_utf8(line, i, cp);
    if (n == 0) n = 1;
    const bool space = core::text::is_white_space(cp);
    if (!space) {
      if (in_space) {
        if (++piece >= 2) break;
      }
      pieces[piece].append(line.substr(i, n));
    }
    in_space = space;
    i += n;
  }
  return {pieces[0], pieces[1]};
}

}  // namespace

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  size_t start = 0;
  for (;;) {
    size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = piece.find('=');
    std::string_view raw_name = piece.substr(0, eq);
    std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (raw_name == name) return decode_value(raw_value);
    if (amp == std::string_view::npos) return std::nullopt;
    start = amp + 1;
  }
}

RequestOutcome classify_request_line(std::string_view request_line) {
  auto [method, target] = method_and_target(request_line);
  if (method != "GET") return {RequestOutcome::Kind::MethodNotAllowed, {}};
  size_t q = target.find('?');
  std::string_view path = std::string_view(target).substr(0, q);
  std::string_view query = q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1);
  if (path != "/callback") return {RequestOutcome::Kind::NotFound, {}};
  auto code = query_param(query, "code");
  auto state = query_param(query, "state");
  return {RequestOutcome::Kind::Callback, {code.value_or(""), state}};
}

// ---- the callback thread ----

namespace {

constexpr size_t kMaxRequestLine = 8192;

void write_response(int fd, std::string_view status, std::string_view body) {
  std::string text = http_response(status, body);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away; nothing to report
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

int remaining_ms(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60'000));
}

// Reads up to the end of the request line (or the cap, or the end of the
// stream) by `until`; none when nothing usable arrived.
std::optional<std::string> read_request_line(int fd, int cancel_fd, Clock::time_point until) {
  std::string buf;
  char chunk[2048];
  for (;;) {
    size_t nl = buf.find('\n');
    if (nl != std::string::npos) {
      buf.resize(nl);
      break;
    }
    if (buf.size() >= kMaxRequestLine) break;
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    int rc = ::poll(fds, 2, remaining_ms(until));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0 || (fds[1].revents & POLLIN) != 0) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, kMaxRequestLine - buf.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) {
      if (buf.empty()) return std::nullopt;
      break;
    }
    buf.append(chunk, static_cast<size_t>(n));
  }
  if (!buf.empty() && buf.back() == '\r') buf.pop_back();
  return lossy_utf8(buf);
}

void serve_callback(Fd listener, std::shared_ptr<ResultChannel> channel, std::shared_ptr<Canceller> cancel,
                    std::chrono::milliseconds deadline, std::chrono::milliseconds request_timeout) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {cancel->wait_fd(), POLLIN, 0}};
    const int wait = remaining_ms(until);
    if (wait == 0) break;
    int rc = ::poll(fds, 2, wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (fds[1].revents & POLLIN) != 0) break;
    if (rc == 0) continue;  // the deadline is checked above
    Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) continue;
    const auto line_until = std::min(until, Clock::now() + request_timeout);
    auto line = read_request_line(conn.get(), cancel->wait_fd(), line_until);
    if (!line) continue;
    RequestOutcome outcome = classify_request_line(*line);
    switch (outcome.kind) {
      case RequestOutcome::Kind::MethodNotAllowed:
        write_response(conn.get(), "405 Method Not Allowed", "Method not allowed.");
        continue;
      case RequestOutcome::Kind::NotFound:
        write_response(conn.get(), "404 Not Found", "Not found.");
        continue;
      case RequestOutcome::Kind::Callback:
        write_response(conn.get(), "200 OK", result_page(!outcome.result.code.empty()));
        channel->send(std::move(outcome.result));
        channel->close();
        return;
    }
  }
  channel->close();
}

}  // namespace

core::Result<SsoLoopbackStartDto> loopback_start(LoopbackAuthState& state) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return core::fail(std::string("zinth_sso_listen_failed: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return core::fail(std::string("zinth_sso_listen_failed: ") + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return core::fail(std::string("zinth_sso_listen_failed: ") + std::strerror(errno));
  }
  const uint16_t port = ntohs(addr.sin_port);

  auto channel = std::make_shared<ResultChannel>();
  auto cancel = std::make_shared<Canceller>();
  std::shared_ptr<Canceller> previous;
  std::chrono::milliseconds deadline, request_timeout;
  {
    std::lock_guard lock(state.mu);
    state.receiver = channel;
    previous = std::exchange(state.listener, cancel);
    deadline = state.deadline;
    request_timeout = state.request_timeout;
  }
  if (previous) previous->cancel();  // one listener at a time
  std::thread(serve_callback, std::move(listener), channel, cancel, deadline, request_timeout).detach();
  return SsoLoopbackStartDto{"http://127.0.0.1:" + std::to_string(port) + "/callback", port};
}

core::Result<SsoLoopbackResultDto> loopback_wait(LoopbackAuthState& state) {
  std::shared_ptr<ResultChannel> channel;
  {
    std::lock_guard lock(state.mu);
    channel = std::move(state.receiver);
  }
  if (!channel) return core::fail("zinth_sso_not_started");
  auto result = channel->receive();
  if (!result) return core::fail("zinth_sso_cancelled");
  return std::move(*result);
}

}  // namespace sso
