#pragma once
// The development server: the front end's files and the command table over
// HTTP on the loopback interface, behind a random token.
//
//   GET  /, /index.html, /assets/...   files of the UI folder (no token)
//   POST /ipc/<command>                body: the argument object; 200 with the
//                                      reply JSON, or 400 {"error": text}
//   GET  /events                       server-sent events, one per back-end event;
//                                      503 {"error": ...} past the stream cap
//   GET  /asset/<encoded abs. path>    a file below library/books only
//   GET  /version                      the version as a JSON string
//
// Everything but the UI files needs the token, as header X-Zinth-Token or
// query parameter `token`; without it the answer is 401.
//
// Every connection has a thread of its own (up to `max_connections`), so
// open event streams never hold up other requests; event streams are capped
// at `max_event_streams`, and a stream whose client stops reading is closed
// once `max_event_queue_bytes` wait for it. A connection that sends nothing for
// `read_timeout`, or stays idle between requests for `keep_alive_timeout`,
// is closed.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app_state.hpp"

namespace devserver {

struct Options {
  std::filesystem::path ui_dir;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::string token;  // empty: a new random token
  size_t max_connections = 128;
  size_t max_event_streams = 32;
  // Events one stream may have waiting; a client that falls further behind
  // is disconnected.
  size_t max_event_queue_bytes = 32u << 20;
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::seconds keep_alive_timeout{2};
};

// The address to open: the server's root with the token in the query.
std::string page_address(int port, const std::string& token);

// 32 random bytes as lower-case hexadecimal.
std::string new_token();

class Server {
 public:
  Server(core::AppState state, Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket; the port, or -1 when binding failed.
  int bind();
  // Serves until stop(); returns false when serving failed.
  bool listen();
  void stop();

  // Sends an event to every connected event stream, as command bodies do.
  void emit(const std::string& name, const std::string& json);

  const std::string& token() const;
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devserver
