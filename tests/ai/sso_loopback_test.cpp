/*
 * Drives the sign-in callback receiver over real loopback sockets, through the commands
 * sso_loopback_start and sso_loopback_wait, and then checks its request-line and query parsers
 * directly. A test starts the receiver to learn its port, runs the blocking wait on another thread
 * and plays the browser with raw connections: the page comes back on the socket, code and state as
 * the wait's reply. Times and receiver live in the shared sso_ state, so a test that changes the
 * times does so before starting. The last test sends the same commands through a dispatcher with a
 * single worker.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <iostream>
#include <memory>

#include "agent_fixture.hpp"
#include "commands/dispatcher.hpp"
#include "program/startup.hpp"
#include "program/table.hpp"

namespace ai_test {
namespace {

// One raw connection to the receiver.
class Conn {
 public:
  // The outcome of the connect is kept, not asserted, because some tests need a refused connection
  // as proof that the listener has closed.
  explicit Conn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed peer into an error return that fails the check; a
  // SIGPIPE would end the whole test process. A failed check leaves only this helper, so the
  // calling test goes on.
  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
  // Everything until the receiver closes the connection.
  std::string response() {
    std::string out;
    char buf[4096];
    // recv gives 0 once the peer has closed and -1 on an error; both end the loop, and a reply may
    // come in any number of pieces.
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The response must contain the blank line that ends the headers; the 4 skips its two CR LF pairs.
std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

class SsoLoopback : public AgentFixture {
 protected:
  // Starts a receiver without an expected state. The reply is compared as text, so key order and
  // spacing count too, and the port must be the same in the address and in its own field.
  uint16_t start() {
    auto r = call("sso_loopback_start", Json::object());
    EXPECT_TRUE(r.has_value());
    auto j = Json::parse(*r);
    const auto port = j["port"].get<uint16_t>();
    EXPECT_EQ(*r, R"({"redirect_uri":"http://127.0.0.1:)" + std::to_string(port) + R"(/callback","port":)" +
                      std::to_string(port) + "}");
    return port;
  }
  // std::launch::async forces a thread of its own; a deferred call would not begin before get().
  // The future's destructor joins that thread, so a wait that is still pending holds the test
  // until it ends.
  std::future<commands::Reply> wait_async() {
    return std::async(std::launch::async, [this] { return call("sso_loopback_wait", Json::object()); });
  }
};

TEST_F(SsoLoopback, CallbackAnswersThePageAndHandsCodeAndStateBack) {
  const uint16_t port = start();
  auto waited = wait_async();
  Conn c(port);
  ASSERT_TRUE(c.connected());
  c.send("GET /callback?code=abc123&state=xyz789 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string response = c.response();
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ", 0), 0u);
  const std::string body = body_of(response);
  EXPECT_NE(response.find("Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(body, sso::result_page(true));
  EXPECT_NE(body.find("Login complete"), std::string::npos);
  EXPECT_EQ(body.find("abc123"), std::string::npos);  // never reflected
  EXPECT_EQ(body.find("xyz789"), std::string::npos);
  auto r = waited.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"code":"abc123","state":"xyz789"})");
  // A wait uses up the receiver, so another wait needs a new start.
  EXPECT_EQ(error_of("sso_loopback_wait", Json::object()), "zinth_sso_not_started");
  EXPECT_TRUE(eventually([&] { return !Conn(port).connected(); }));  // the listener is closed
}

TEST_F(SsoLoopback, StrayRequestsDoNotEndTheWaitAndSplitLinesAreRead) {
  const uint16_t port = start();
  auto waited = wait_async();
  {
    Conn idle(port);  // sends nothing: given up after the request time-out
    Conn post(port);
    post.send("POST /callback HTTP/1.1\r\n\r\n");
    Conn other(port);
    // A bare line feed ends this request line and no blank line follows: the answer depends on the
    // request line alone.
    other.send("GET /callback/ HTTP/1.1\n");
    const std::string r405 = post.response();
    EXPECT_EQ(r405.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << r405;
    EXPECT_EQ(body_of(r405), "Method not allowed.");
    const std::string r404 = other.response();
    EXPECT_EQ(r404.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << r404;
    EXPECT_EQ(body_of(r404), "Not found.");
  }
  // Neither refusal has ended the wait, so the same receiver must take the next connection.
  EXPECT_EQ(waited.wait_for(1ms), std::future_status::timeout);
  Conn split(port);
  split.send("GET /call");
  std::this_thread::sleep_for(20ms);
  // In the state, %2B becomes a plus, the bare plus a space, and the cut-off %4 stays as written.
  // Each escape yields one character, so %C3%A9 gives the two characters U+00C3 and U+00A9. The
  // first code wins even though it is empty, which makes the page report a failure while the wait
  // still succeeds.
  split.send("back?state=s%2B+x%C3%A9%4&code=&code=2 HTTP/1.1\r\n");
  const std::string body = body_of(split.response());
  EXPECT_NE(body.find("Login failed"), std::string::npos);
  auto r = waited.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(Json::parse(*r), Json({{"code", ""}, {"state", "s+ x\u00c3\u00a9%4"}}));
}

TEST_F(SsoLoopback, CallbacksWithAnotherStateAreRefusedAndTheRealOneStillArrives) {
  auto r = call("sso_loopback_start", Json({{"state", "st-real"}}));
  ASSERT_TRUE(r) << r.error();
  const auto port = Json::parse(*r)["port"].get<uint16_t>();
  auto waited = wait_async();
  // The state differs, is absent, or merely begins with the expected one: st-real2 shows that the
  // whole value is compared.
  for (const char* forged : {"GET /callback?code=evil&state=st-forged HTTP/1.1\r\n\r\n",
                             "GET /callback?code=evil HTTP/1.1\r\n\r\n",
                             "GET /callback?code=evil&state=st-real2 HTTP/1.1\r\n\r\n"}) {
    Conn c(port);
    c.send(forged);
    EXPECT_EQ(body_of(c.response()), sso::result_page(false)) << forged;
  }
  EXPECT_EQ(waited.wait_for(1ms), std::future_status::timeout);  // still listening
  Conn browser(port);
  browser.send("GET /callback?code=good&state=st-real HTTP/1.1\r\n\r\n");
  EXPECT_EQ(body_of(browser.response()), sso::result_page(true));
  auto got = waited.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, R"({"code":"good","state":"st-real"})");
}

TEST_F(SsoLoopback, SilentLocalConnectionsDoNotHoldUpTheRedirect) {
  // Each silent connection may take its whole budget, and together far more
  // than the deadline: none of it is spent before the redirect is read.
  sso_->deadline = 60s;
  sso_->request_timeout = 30s;
  const uint16_t port = start();
  auto waited = wait_async();
  std::vector<std::unique_ptr<Conn>> silent;
  for (int i = 0; i < 32; ++i) {
    // Held by pointer so that growing the vector moves pointers; copying a Conn and destroying the
    // old one would close a descriptor still in use.
    silent.push_back(std::make_unique<Conn>(port));
    ASSERT_TRUE(silent.back()->connected());
  }
  silent[3]->send("GET /callb");  // and nothing more
  const auto sent = std::chrono::steady_clock::now();
  Conn browser(port);
  browser.send("GET /callback?code=c&state=s HTTP/1.1\r\n\r\n");
  EXPECT_NE(body_of(browser.response()).find("Login complete"), std::string::npos);
  auto r = waited.get();
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"code":"c","state":"s"})");
  // The time is reported, not checked. Serving the silent connections in turn would need up to 32
  // times 30 s, 960 s, and two of them already use up the 60 s deadline, so the checks above would
  // fail.
  RecordProperty("redirect_to_result_us", std::to_string(took.count()));
  std::cout << "sign-in result " << took.count() << " us after the redirect, 32 silent connections open\n";
}

TEST_F(SsoLoopback, DeadlineAndSecondStartCancelTheWait) {
  sso_->deadline = 100ms;
  start();
  // Nobody connects, so the deadline ends this wait; the next one finds no receiver left.
  EXPECT_EQ(error_of("sso_loopback_wait", Json::object()), "zinth_sso_cancelled");
  EXPECT_EQ(error_of("sso_loopback_wait", Json::object()), "zinth_sso_not_started");

  sso_->deadline = 5000ms;
  const uint16_t first = start();
  auto first_wait = wait_async();
  // Without this pause the second start could come first, and the first wait might then take the
  // new receiver. The lock is needed because the waiting thread changes the same pointer.
  ASSERT_TRUE(eventually([&] {  // the wait has taken the receiver
    std::lock_guard lock(sso_->mu);
    return sso_->receiver == nullptr;
  }));
  const uint16_t second = start();
  auto r = first_wait.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "zinth_sso_cancelled");
  EXPECT_TRUE(eventually([&] { return !Conn(first).connected(); }));  // one listener at a time
  auto second_wait = wait_async();
  Conn c(second);
  c.send("GET /callback?code=c2 HTTP/1.1\r\n\r\n");
  c.response();
  // A missing state is reported as null, unlike a missing code, which becomes an empty string.
  EXPECT_EQ(*second_wait.get(), R"({"code":"c2","state":null})");
}

TEST_F(SsoLoopback, QueryParametersAndRequestLines) {
  struct Q { const char* query; const char* name; std::optional<std::string> value; };
  // Names match exactly and undecoded, so c%6Fde is not code. The value begins after the first
  // equals sign: code=a=b gives a=b. A bare name has an empty value, an absent one has none, and
  // broken escapes stay as they are.
  const Q queries[] = {
      {"code=a%2Bb+c", "code", "a+b c"},
      {"code=%zz%4", "code", "%zz%4"},
      {"code=x%", "code", "x%"},
      {"code=1&code=2", "code", "1"},
      {"state=%C3%A9", "state", "\u00c3\u00a9"},
      {"code", "code", ""},
      {"code=a=b", "code", "a=b"},
      {"Code=1", "code", std::nullopt},
      {"c%6Fde=1", "code", std::nullopt},
      {"", "code", std::nullopt},
  };
  for (const auto& q : queries) EXPECT_EQ(sso::query_param(q.query, q.name), q.value) << q.query;

  using K = sso::RequestOutcome::Kind;
  struct L { const char* line; K kind; };
  // The method is case-sensitive and is judged first, so an empty line is a wrong method while a
  // lone GET is a wrong path. Several blanks may separate the two, and the HTTP version may be
  // absent.
  const L lines[] = {
      {"GET /callback HTTP/1.1", K::Callback},
      {"GET \t /callback?code=1", K::Callback},
      {"GET /callback/ HTTP/1.1", K::NotFound},
      {"GET http://127.0.0.1/callback HTTP/1.1", K::NotFound},
      {"GET", K::NotFound},
      {"get /callback", K::MethodNotAllowed},
      {"", K::MethodNotAllowed},
  };
  for (const auto& l : lines) EXPECT_EQ(sso::classify_request_line(l.line).kind, l.kind) << l.line;
  auto no_code = sso::classify_request_line("GET /callback?state=s");
  EXPECT_EQ(no_code.result.code, "");
  EXPECT_EQ(no_code.result.state, "s");
  EXPECT_EQ(sso::classify_request_line("GET /callback").result.state, std::nullopt);
}

}  // namespace
}  // namespace ai_test

namespace ai_test {
namespace {

// A pending sign-in wait holds no worker of the command pool, and closing
// the dispatcher ends the wait instead of waiting out its deadline.
TEST(SsoLoopbackDispatch, PendingWaitLeavesTheCommandPoolFree) {
  testing_support::TempDir dir;
  auto app = program::app_setup(dir / "data");
  ASSERT_TRUE(app) << app.error();
  commands::Context ctx;
  ctx.state = *app;
  // Declared outside the block because the dispatcher's destructor still has to deliver the wait's
  // reply into it.
  std::promise<commands::Reply> waited;
  auto wait_reply = waited.get_future();
  {
    commands::Dispatcher d(program::build_table(), ctx, /*max_threads=*/1);
    std::promise<commands::Reply> started;
    d.dispatch("sso_loopback_start", {}, [&](commands::Reply r) { started.set_value(std::move(r)); });
    // The wait is sent only after the start has replied, so that it finds a receiver.
    ASSERT_TRUE(started.get_future().get());
    d.dispatch("sso_loopback_wait", {}, [&](commands::Reply r) { waited.set_value(std::move(r)); });
    std::promise<commands::Reply> kv;
    commands::Payload p;
    p.value = {{"key", "tolvan.x"}};
    d.dispatch("app_kv_get", std::move(p), [&](commands::Reply r) { kv.set_value(std::move(r)); });
    auto kv_reply = kv.get_future();
    // With one worker, this command can run only if the pending wait does not occupy it.
    ASSERT_EQ(kv_reply.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(*kv_reply.get(), "null");
    EXPECT_EQ(wait_reply.wait_for(1ms), std::future_status::timeout);
  }
  // A zero time-out suffices: the reply must have been delivered before the destructor returned.
  ASSERT_EQ(wait_reply.wait_for(0ms), std::future_status::ready);
  auto r = wait_reply.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "zinth_sso_cancelled");
}

}  // namespace
}  // namespace ai_test
