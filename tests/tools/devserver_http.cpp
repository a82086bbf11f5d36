// zinth_devserver over HTTP: token, commands, events, asset scope, UI files.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "program/startup.hpp"
#include "server.hpp"
#include "tools/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Percent-encodes each byte outside letters, digits and "-_.~", slashes included, so a whole file
// path fits in one URL segment. For '/', 0x2F, the high half picks '2' and the low half 'F',
// giving "%2F". The loop variable is unsigned because a negative char would be invalid for isalnum
// and would index before the hex table.
std::string encode_all(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

// Runs a real server on a loopback port for each test, with its listen loop on a second thread.
// Tests talk to it over sockets and may also call server_ directly, for example to emit an event.
class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run in parallel processes out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("zinth-devserver-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "ui" / "assets");
    std::ofstream(root_ / "ui" / "index.html") << "<!doctype html><title>zinth</title>";
    std::ofstream(root_ / "ui" / "assets" / "app.js") << "console.log(1)";
    // Lies outside both the UI folder and the books folder, as the target that path escapes try to
    // reach.
    std::ofstream(root_ / "secret.txt") << "secret";
    auto state = program::app_setup(root_ / "data");
    ASSERT_TRUE(state) << state.error();
    state_ = *state;
    devserver::Options o;
    o.ui_dir = root_ / "ui";
    // Kept short so that a test can wait for a silent client to be cut off.
    o.read_timeout = 400ms;
    o.keep_alive_timeout = 1s;
    server_ = std::make_unique<devserver::Server>(state_, o);
    // Bound before the thread starts, so port_ is known by the time a test makes a client.
    port_ = server_->bind();
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen(); });
  }
  void TearDown() override {
    // The order matters: stop ends the listen loop, join waits for the thread to leave it, and
    // only then may the server it uses be destroyed. Joining first would wait on a loop nobody has
    // stopped. The folder goes last, when no server is left to use it.
    server_->stop();
    thread_.join();
    server_.reset();
    fs::remove_all(root_);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    // Ten seconds bounds a request that gets no answer, so a hang shows up as an empty result.
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"X-Zinth-Token", server_->token()}}; }

  fs::path root_;
  core::AppState state_;
  std::unique_ptr<devserver::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(DevServerTest, TokenGuardsEverythingButTheUi) {
  auto c = client();
  // As long as the real token, so a check of the length alone would let it through.
  const std::string wrong(server_->token().size(), 'a');
  EXPECT_EQ(c.Get("/version")->status, 401);
  EXPECT_EQ(c.Get("/version", {{"X-Zinth-Token", wrong}})->status, 401);
  EXPECT_EQ(c.Get("/version?token=" + wrong)->status, 401);
  EXPECT_EQ(c.Get("/version?token=")->status, 401);
  EXPECT_EQ(c.Post("/ipc/greet", R"({"name":"x"})", "application/json")->status, 401);
  EXPECT_EQ(c.Get("/events")->status, 401);
  // This path would be refused with a valid token too, but then with 404 or 400; the 401 shows
  // that the token is checked first.
  EXPECT_EQ(c.Get("/asset/" + encode_all(state_.db_path.string()))->status, 401);

  auto v = c.Get("/version?token=" + server_->token());
  EXPECT_EQ(v->status, 200);
  // The version arrives as a JSON string, so the quotes are part of the body.
  EXPECT_EQ(v->body, "\"" ZINTH_VERSION "\"");
  EXPECT_EQ(c.Get("/version", auth())->status, 200);

  auto index = c.Get("/");
  ASSERT_EQ(index->status, 200);
  EXPECT_EQ(index->body, "<!doctype html><title>zinth</title>");
  EXPECT_NE(index->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(c.Get("/assets/app.js")->body, "console.log(1)");
  // The third path climbs two levels, from ui/assets to the root folder where secret.txt really
  // exists, and mixes upper-case and lower-case escapes. The last is simply a missing file: an
  // escape gets the same 404 and so does not reveal that its target exists.
  for (const char* escape : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/%2E%2E/%2e%2e/secret.txt", "/nope.js"}) {
    EXPECT_EQ(c.Get(escape)->status, 404) << escape;
  }
}

TEST_F(DevServerTest, CommandsAnswered) {
  auto c = client();
  struct Case {
    std::string path, body, content_type;
    int status;
    std::string reply;
  };
  // The cases run in order on one state: the app_kv_get that succeeds reads what app_kv_set stored
  // just before it. Its reply also shows that numbers keep their form, 1.0 not becoming 1 and 1e21
  // not being written out. Refused commands share status 400 and a JSON object with the error
  // text. The last case nests 600 arrays to go past the parser's depth limit.
  const Case cases[] = {
      {"/ipc/greet", R"({"name":"Ann"})", "application/json", 200, R"("Hello, Ann! You've been greeted from C++!")"},
      {"/ipc/app_kv_set", R"({"key":"tolvan.a","value":[1.0,1e21]})", "application/json", 200, R"({"ok":true})"},
      {"/ipc/app_kv_get", R"({"key":"tolvan.a"})", "application/json", 200, "[1.0,1e21]"},
      {"/ipc/app_kv_get", "", "application/json", 400,
       R"({"error":"invalid args `key` for command `app_kv_get`: command app_kv_get missing required key key"})"},
      {"/ipc/app_kv_get", "\x01\x02", "application/octet-stream", 400,
       R"({"error":"invalid args `key` for command `app_kv_get`: command app_kv_get expected a value for key key but the IPC call used a bytes payload"})"},
      {"/ipc/App_kv_get", "{}", "application/json", 400, R"({"error":"Command App_kv_get not found"})"},
      {"/ipc/open_devtools", "{}", "application/json", 400, R"({"error":"devtools_disabled"})"},
      {"/ipc/greet", R"({"name":)" + std::string(600, '[') + std::string(600, ']') + "}", "application/json", 400,
       R"({"error":"invalid args `name` for command `greet`: recursion limit exceeded"})"},
  };
  for (const auto& k : cases) {
    auto r = c.Post(k.path, auth(), k.body, k.content_type);
    // A failed transfer gives an empty result, which must be caught before it is dereferenced.
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, k.status) << k.path << " " << k.body.substr(0, 40);
    EXPECT_EQ(r->body, k.reply) << k.path;
  }
}

TEST_F(DevServerTest, EventsDeliveredAsServerSentEvents) {
  // The promises carry progress from the reader thread to the test. The flags guard them, since a
  // second set_value would throw; they need no lock because only the reader thread uses them.
  std::promise<void> connected;
  std::promise<std::string> got_event;
  bool connected_set = false, event_set = false;
  std::string seen;
  std::thread reader([&] {
    auto c = client();
    c.Get("/events?token=" + server_->token(), [&](const char* data, size_t n) {
      // A chunk may end anywhere, even inside a line, so the text is collected and searched as a
      // whole.
      seen.append(data, n);
      if (!connected_set && seen.find(": connected\n\n") != std::string::npos) {
        connected_set = true;
        connected.set_value();
      }
      auto at = seen.find("event: ");
      if (!event_set && at != std::string::npos && seen.find("\n\n", at) != std::string::npos) {
        event_set = true;
        // Cuts out one event from "event: " through its closing blank line; the 2 takes in both
        // newlines.
        got_event.set_value(seen.substr(at, seen.find("\n\n", at) + 2 - at));
        // Returning false makes httplib abandon the request, which would otherwise stay open and
        // keep the thread from being joined.
        return false;
      }
      return true;
    });
    // If the request ends early, both promises are still fulfilled, so the test fails on the
    // comparison below and does not sit out its time limits.
    if (!connected_set) connected.set_value();
    if (!event_set) got_event.set_value("(stream ended)");
  });
  // The event is emitted only after the greeting has arrived, when the stream is in place to
  // receive it.
  ASSERT_EQ(connected.get_future().wait_for(10s), std::future_status::ready);
  server_->emit("library://import-progress", R"({"job_id":"j","stage":"queued"})");
  auto f = got_event.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), "event: library://import-progress\ndata: {\"job_id\":\"j\",\"stage\":\"queued\"}\n\n");
  reader.join();
}

// A raw connection to the server, for clients that hold it open or stay silent.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Each recv gives up after five seconds, so a server that says nothing makes a check fail and
    // does not hang the test.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawConnection() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  RawConnection(const RawConnection&) = delete;
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
  // test program. The result is ignored because callers judge by what they read back.
  void send(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Everything up to the end of the response head; empty when closed first.
  std::string head() {
    // Reads a byte at a time so that nothing after the blank line is consumed. A time-out returns
    // the part received so far.
    std::string got;
    char c;
    while (got.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) got.push_back(c);
    return got;
  }
  // True when the server closes the connection within the receive time-out.
  bool closed_by_server() {
    char buf[256];
    while (true) {
      // Data still arriving is thrown away. Zero means an orderly close; a negative result covers
      // both the time-out and a reset, and neither counts as closed here.
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(DevServerTest, OpenEventStreamsAndSilentClientsLeaveRequestsAnswered) {
  std::vector<std::unique_ptr<RawConnection>> streams, silent;
  int open = 0, refused = 0;
  for (int i = 0; i < 40; ++i) {
    auto s = std::make_unique<RawConnection>(port_);
    ASSERT_TRUE(s->connected());
    s->send("GET /events?token=" + server_->token() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // Waiting for each response head settles one stream before the next is tried, so the split is
    // exact: 40 attempts give 32 open and 8 refused.
    const std::string head = s->head();
    if (head.starts_with("HTTP/1.1 200")) ++open;
    if (head.starts_with("HTTP/1.1 503")) ++refused;
    // Kept in the vector because destroying the object would close its stream and free the place.
    streams.push_back(std::move(s));
  }
  EXPECT_EQ(open, 32);
  EXPECT_EQ(refused, 8);
  for (int i = 0; i < 40; ++i) {
    silent.push_back(std::make_unique<RawConnection>(port_));
    // Without the blank line that ends the headers, the server has an unfinished request and must
    // wait for more.
    silent.back()->send("GET / HTTP/1.1\r\n");  // and nothing more
    // Paced: the listening socket's backlog is short and a burst of
    // connections would wait for the client's SYN retry instead.
    std::this_thread::sleep_for(5ms);
  }
  auto c = client();
  // Shorter than the fixture's ten seconds, so a request stuck behind the held connections fails
  // soon.
  c.set_read_timeout(2, 0);
  auto r = c.Post("/ipc/greet", auth(), R"({"name":"Ann"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto refusal = c.Get("/events", auth());
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 503);
  EXPECT_EQ(refusal->body, R"({"error":"too many event streams: at most 32 may be open at once"})");

  // A client that stops sending is cut off after the read time-out.
  EXPECT_TRUE(silent.front()->closed_by_server());
  // Closed streams free their places once a write finds them closed.
  streams.clear();
  // Each round emits an event to give the server something to write to the closed streams, then
  // tries for a place. With 50 rounds and 20 ms pauses, the pauses add up to about one second
  // before the test gives up.
  bool reopened = false;
  for (int attempt = 0; attempt < 50 && !reopened; ++attempt) {
    server_->emit("library://import-progress", "{}");
    // Local to the round, so a refused connection is closed before the next attempt.
    RawConnection s(port_);
    s.send("GET /events?token=" + server_->token() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    reopened = s.head().starts_with("HTTP/1.1 200");
    if (!reopened) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(reopened);
}

TEST_F(DevServerTest, AssetsOnlyBelowBooks) {
  fs::create_directories(state_.books_dir / "b1");
  std::ofstream(state_.books_dir / "b1" / "cover.png", std::ios::binary) << "PNGDATA";
  // The two links lie below the books folder by name but lead outside it, so a check of the path
  // text alone would accept them.
  fs::create_symlink(root_ / "secret.txt", state_.books_dir / "b1" / "link.png");
  fs::create_directory_symlink(root_, state_.books_dir / "up");
  auto c = client();
  // Takes the path already encoded, so that a case can send malformed or mixed escapes as they
  // are.
  auto get = [&](const std::string& raw_path) { return c.Get("/asset/" + raw_path, auth()); };

  auto ok = get(encode_all((state_.books_dir / "b1" / "cover.png").string()));
  ASSERT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "PNGDATA");
  EXPECT_EQ(ok->get_header_value("Content-Type"), "image/png");

  const std::string books = state_.books_dir.string();
  // Covers absolute paths elsewhere, climbs with plain and encoded dots, both links, folders in
  // place of files, and a relative path. The substr(1) case drops the leading slash and sends its
  // other slashes unencoded. The last two add an encoded NUL and a cut-off escape to the path of
  // the real cover.
  const std::string refused[] = {
      encode_all(state_.db_path.string()),
      encode_all((root_ / "secret.txt").string()),
      encode_all(books + "/../tolvan.sqlite3"),
      encode_all(books) + "%2Fb1%2F%2e%2e%2F..%2Ftolvan.sqlite3",
      books.substr(1) + "/b1/../../tolvan.sqlite3",
      encode_all(books + "/b1/link.png"),
      encode_all(books + "/up/secret.txt"),
      encode_all(books + "/b1"),
      encode_all(books),
      encode_all("b1/cover.png"),
      encode_all(books + "/b1/cover.png") + "%00",
      encode_all(books + "/b1/cover.png") + "%2",
  };
  for (const auto& p : refused) {
    auto r = get(p);
    ASSERT_TRUE(r) << p;
    // Either status will do. The body check matters most for the last two paths, which begin with
    // a file that can be served.
    EXPECT_TRUE(r->status == 404 || r->status == 400) << p << " -> " << r->status;
    EXPECT_EQ(r->body.find("PNGDATA"), std::string::npos);
  }
}

// The program itself: prints its address and token, answers, stops on
// SIGTERM. The UI folder is given relative to the working folder, as the
// README's command line gives it.
TEST(DevServerProgram, StartsAnswersAndStops) {
  fs::path root = fs::temp_directory_path() / ("zinth-devserver-bin-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "ui");
  std::ofstream(root / "ui" / "index.html") << "hi";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::string bin = std::string(ZINTH_BIN_DIR) + "/zinth_devserver";
  std::string data = (root / "data").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    // The relative "ui" argument is resolved from here. The exit codes 126 and 127 tell a failed
    // chdir from a failed exec.
    if (::chdir(root.c_str()) != 0) ::_exit(126);
    ::execl(bin.c_str(), bin.c_str(), "--data-dir", data.c_str(), "--ui", "ui", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // Blocks until the program has printed its address, so no polling is needed. The parent closed
  // its own write end, so a child that dies early ends the loop and the prefix check fails.
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  ::close(out[0]);
  // One address, which opens the UI with the token as it is.
  const std::string prefix = "zinth_devserver listening on http://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  // stoi stops at the first character that is not a digit, here the slash after the port.
  int port = std::stoi(line.substr(prefix.size()));
  auto tok_at = line.find("/?token=");
  ASSERT_NE(tok_at, std::string::npos) << line;
  // Skips the eight characters of "/?token=".
  std::string token = line.substr(tok_at + 8);
  EXPECT_EQ(token.size(), 64u);
  // Comparing the whole line shows that nothing follows the token.
  EXPECT_EQ(line, "zinth_devserver listening on " + devserver::page_address(port, token));

  httplib::Client c("127.0.0.1", port);
  EXPECT_EQ(c.Post("/ipc/greet", R"({"name":"B"})", "application/json")->status, 401);
  auto r = c.Post("/ipc/greet", {{"X-Zinth-Token", token}}, R"({"name":"B"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"("Hello, B! You've been greeted from C++!")");
  EXPECT_EQ(c.Get("/")->body, "hi");
  EXPECT_EQ(c.Get("/?token=" + token)->body, "hi");
  EXPECT_EQ(c.Get("/version?token=" + token)->status, 200);

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Demands a normal exit with code 0; a process killed by the signal itself would fail WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  fs::remove_all(root);
}

// A UI folder without the built front end is refused at once, with the
// reason, before anything else is set up.
TEST(DevServerProgram, RefusesAUiFolderWithoutIndex) {
  fs::path root = fs::temp_directory_path() / ("zinth-devserver-noindex-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "ui");
  // With a plain file as its parent, the data folder cannot be created. Had set-up run first, it
  // would have failed there with another message.
  std::ofstream(root / "blocker") << "a file where the data folder's parent should be";
  auto ran = test_tools::run_program("zinth_devserver",
                                     {"--data-dir", (root / "blocker" / "data").string(), "--ui", (root / "ui").string()});
  EXPECT_EQ(ran.exit_code, 2) << ran.err;
  // The message holds the resolved path, which differs from the given one where the temporary
  // folder is reached through a link.
  EXPECT_NE(ran.err.find("zinth_devserver: the UI folder " + fs::canonical(root / "ui").string() + " holds no index.html"),
            std::string::npos)
      << ran.err;
  EXPECT_EQ(ran.out, "");
  fs::remove_all(root);
}

}  // namespace
