/*
 * Serves from its own thread on a free loopback port, and the constructor returns only once the
 * server runs, so a test can send at once. The handler takes a POST on any path, and one mutex
 * guards both the log and the place in the queue, because requests arrive on server threads while
 * the test reads. The destructor stops the server before it joins the thread, which would
 * otherwise never end.
 */
#pragma once
// A loopback HTTP server standing in for an embedding endpoint: answers
// each request from a queue of canned replies (the last one repeats) and
// records what it received.
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mcp_test {

struct StubReply {
  int status = 200;
  std::string body;
};

struct StubRequest {
  std::string path;
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    // The marker tells a missing header from an empty one.
    return it == headers.end() ? std::string("<none>") : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

class EmbedStub {
 public:
  explicit EmbedStub(std::vector<StubReply> replies) : replies_(std::move(replies)) {
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      requests_.push_back({req.path, req.body, req.headers});
      // With two replies, successive requests get index 0, 1, 1 and so on. The list must not be
      // empty, or size() - 1 wraps round.
      const StubReply& r = replies_[std::min(next_++, replies_.size() - 1)];
      res.status = r.status;
      res.set_content(r.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~EmbedStub() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<StubRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<StubReply> replies_;
  size_t next_ = 0;
  std::vector<StubRequest> requests_;
};

}  // namespace mcp_test
