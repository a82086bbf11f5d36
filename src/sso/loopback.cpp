/*
 * Receives a browser's sign-in redirect on a local HTTP listener and hands its code and state to a
 * waiting caller. loopback_start binds a port, puts a fresh channel and canceller in the shared
 * state and starts a detached thread; loopback_wait takes the channel and blocks on it. The thread
 * reads request lines, answers them and sends the first accepted callback. It closes the channel
 * when it stops serving, so the waiter wakes even without a result. A new start or a shutdown
 * cancels the running thread.
 */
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
#include <vector>

#include "core/text.hpp"

namespace sso {

using Clock = std::chrono::steady_clock;
using core::Fd;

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
  // The predicate looks at stored state, so a result sent before this call is returned at once. A
  // result also outlasts a later close; none comes back only when the channel closed without one.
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

// serve_callback leaves the byte unread, so the read end stays readable and a cancel that comes
// before the thread polls is still seen.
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
    // The character stands for itself unless it is a plus sign or a full escape: "a+b%2Fc" gives
    // "a b/c", while "%4" at the end or "%zz" stays as written.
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

// The first two pieces of `line` split at runs of white space.
std::pair<std::string, std::string> method_and_target(std::string_view line) {
  std::string pieces[2];
  // Counting from -1 with in_space true lets leading space open no piece. "GET /callback HTTP/1.1"
  // fills both pieces and stops at the third; a blank line gives two empty strings.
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

// Names are compared undecoded and the first match wins: "code=a&code=b" gives "a". A bare "code"
// gives an empty value, a missing name gives none.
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
  // A missing code becomes an empty string, but a missing state stays none, so it can be told from
  // an empty one.
  return {RequestOutcome::Kind::Callback, {code.value_or(""), state}};
}

// ---- the callback thread ----

namespace {

constexpr size_t kMaxRequestLine = 8192;
// Connections read at once; beyond it the oldest waiting one is dropped.
constexpr size_t kMaxConnections = 64;

// Writes the response without waiting: the sockets are non-blocking and a
// page fits the socket's buffer; a browser that went away gets nothing.
void write_response(int fd, std::string_view status, std::string_view body) {
  std::string text = http_response(status, body);
  std::string_view rest = text;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by default
    // ends the process. A full buffer also ends the writing, since waiting would hold up the other
    // connections.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

int remaining_ms(Clock::time_point until) {
  // Rounded up, so 0.4 ms left gives 1; rounded down, the time would count as over too early. A
  // longer wait is cut to 60000, and serve_callback works it out anew on each pass.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60'000));
}

// One accepted connection whose request line is still coming.
struct Connection {
  Fd fd;
  std::string buf;
  Clock::time_point until;
};

// Reads what has arrived. The request line when it is complete (or the
// cap or the end of the stream was reached with something read); none while
// it is still coming; `gone` when the connection has nothing more to give.
std::optional<std::string> take_request_line(Connection& c, bool& gone) {
  char chunk[2048];
  for (;;) {
    size_t nl = c.buf.find('\n');
    if (nl != std::string::npos || c.buf.size() >= kMaxRequestLine) {
      // Without a line feed nl is npos and the minimum is the cap, so the first 8192 bytes pass as
      // the line.
      c.buf.resize(std::min(nl, kMaxRequestLine));
      break;
    }
    // Asking only for the room left keeps the buffer within the cap. That room is above 0 here,
    // since a full buffer has left the loop, so a return of 0 means the end of the stream.
    ssize_t n = ::recv(c.fd.get(), chunk, std::min(sizeof chunk, kMaxRequestLine - c.buf.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    if (n <= 0) {
      if (n < 0 || c.buf.empty()) {
        gone = true;
        return std::nullopt;
      }
      break;
    }
    c.buf.append(chunk, static_cast<size_t>(n));
  }
  if (!c.buf.empty() && c.buf.back() == '\r') c.buf.pop_back();
  return core::text::lossy_utf8(c.buf);
}

// Answers one request line; the result when it was the callback awaited.
std::optional<SsoLoopbackResultDto> answer(int fd, std::string_view line, const std::optional<std::string>& expected_state) {
  RequestOutcome outcome = classify_request_line(line);
  switch (outcome.kind) {
    case RequestOutcome::Kind::MethodNotAllowed:
      write_response(fd, "405 Method Not Allowed", "Method not allowed.");
      return std::nullopt;
    case RequestOutcome::Kind::NotFound:
      write_response(fd, "404 Not Found", "Not found.");
      return std::nullopt;
    case RequestOutcome::Kind::Callback:
      // Where a state is expected, a callback with another or with none gets the failure page and
      // the thread keeps listening, so a stray request does not use up the wait. Without an
      // expected state, the first callback counts.
      if (expected_state && outcome.result.state != expected_state) {
        write_response(fd, "200 OK", result_page(false));
        return std::nullopt;
      }
      // A callback without a code shows the failure page too, yet it is passed on and ends the
      // wait with an empty code.
      write_response(fd, "200 OK", result_page(!outcome.result.code.empty()));
      return std::move(outcome.result);
  }
  return std::nullopt;
}

// Serves the listener until the callback arrives, the deadline passes or
// the start is cancelled. Every accepted connection is read as its bytes
// arrive, each within `request_timeout`, so no other local connection, silent
// or slow, holds up the browser's redirect.
void serve_callback(Fd listener, std::shared_ptr<ResultChannel> channel, std::shared_ptr<Canceller> cancel,
                    std::optional<std::string> expected_state, std::chrono::milliseconds deadline,
                    std::chrono::milliseconds request_timeout) {
  const auto until = Clock::now() + deadline;
  std::vector<Connection> conns;
  std::vector<pollfd> fds;
  for (;;) {
    Clock::time_point wake = until;
    for (const auto& c : conns) wake = std::min(wake, c.until);
    const int wait = remaining_ms(wake);
    if (remaining_ms(until) == 0) break;
    fds.assign({{listener.get(), POLLIN, 0}, {cancel->wait_fd(), POLLIN, 0}});
    // Connection i sits at fds[i + 2], behind the listener and the canceller, so conns must keep
    // its order until the loop below has used those indexes.
    for (const auto& c : conns) fds.push_back({c.fd.get(), POLLIN, 0});
    int rc = ::poll(fds.data(), fds.size(), wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (fds[1].revents & POLLIN) != 0) break;

    // Connections first: a request already here is answered before more are taken.
    const auto now = Clock::now();
    std::vector<Connection> kept;
    kept.reserve(conns.size());
    for (size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      if (fds[i + 2].revents != 0) {
        bool gone = false;
        if (auto line = take_request_line(c, gone)) {
          if (auto result = answer(c.fd.get(), *line, expected_state)) {
            channel->send(std::move(*result));
            channel->close();
            return;
          }
          continue;  // answered 404, 405 or a foreign callback: closed
        }
        if (gone) continue;
      }
      if (c.until <= now) continue;  // out of time: closed without an answer
      kept.push_back(std::move(c));
    }
    conns = std::move(kept);

    if ((fds[0].revents & POLLIN) != 0) {
      for (;;) {
        Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn) break;
        // New connections go to the back and kept preserves their order, so the front is the
        // oldest.
        if (conns.size() >= kMaxConnections) conns.erase(conns.begin());
        conns.push_back(Connection{std::move(conn), {}, std::min(until, Clock::now() + request_timeout)});
      }
    }
  }
  channel->close();
}

}  // namespace

core::Result<SsoLoopbackStartDto> loopback_start(LoopbackAuthState& state, std::optional<std::string> expected_state) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return core::fail(std::string("zinth_sso_listen_failed: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, which getsockname reads back below. Listening starts
  // before the address is returned, so a browser that comes before the thread runs waits in the
  // backlog.
  addr.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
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
    // The state changes only once the listener works, so a failed start leaves an earlier one
    // running. Channel and canceller are swapped under one lock and stay a pair.
    std::lock_guard lock(state.mu);
    state.receiver = channel;
    previous = std::exchange(state.listener, cancel);
    deadline = state.deadline;
    request_timeout = state.request_timeout;
  }
  if (previous) previous->cancel();  // one listener at a time
  std::thread(serve_callback, std::move(listener), channel, cancel, std::move(expected_state), deadline, request_timeout)
      .detach();
  return SsoLoopbackStartDto{"http://127.0.0.1:" + std::to_string(port) + "/callback", port};
}

core::Result<SsoLoopbackResultDto> loopback_wait(LoopbackAuthState& state) {
  std::shared_ptr<ResultChannel> channel;
  {
    std::lock_guard lock(state.mu);
    // Moving the channel out makes it good for one wait; another call without a new start gets
    // zinth_sso_not_started. The lock is dropped before blocking, so a start or shutdown can still
    // get in.
    channel = std::move(state.receiver);
  }
  if (!channel) return core::fail("zinth_sso_not_started");
  auto result = channel->receive();
  if (!result) return core::fail("zinth_sso_cancelled");
  return std::move(*result);
}

}  // namespace sso
