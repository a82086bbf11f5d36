/*
 * Serves the built UI, book files, commands and an event stream from one HTTP server. A
 * pre-routing step decodes each path and checks the token for protected prefixes before a route
 * runs. A command passes from its route to the dispatcher, and the connection's thread waits for
 * the reply; events that commands emit enter the hub and leave through the open streams. Callers
 * must bind before they listen, and stopping closes the hub first so that waiting streams end.
 */
#include "server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <httplib.h>
#include <stdexcept>

#include "commands/asset_scope.hpp"
#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "connection_threads.hpp"
#include "core/json_text.hpp"
#include "event_hub.hpp"
#include "program/table.hpp"

namespace devserver {

namespace {

// Sent with UI files only. Inline scripts are refused because script-src lacks 'unsafe-inline', so
// a front-end build that inlines a script will not run here; inline styles are allowed.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "img-src 'self' data: blob:; style-src 'self' 'unsafe-inline' blob:; connect-src 'self' https: http://127.0.0.1:*; "
    "font-src 'self' data: blob:; worker-src 'self' blob:; frame-src 'self' blob:";

bool same_secret(const std::string& a, const std::string& b) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ. The sizes must be compared first,
  // since it reads a.size() bytes from both strings.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string error_body(const std::string& text) {
  std::string out = "{\"error\":";
  core::json::append_string(out, text);
  out += "}";
  return out;
}

// The request target's path, decoded by our own rules (no NUL, no bad escapes).
std::optional<std::string> decoded_path(const httplib::Request& req) {
  std::string_view target = req.target;
  target = target.substr(0, target.find('?'));
  return commands::percent_decode(target);
}

bool needs_token(const std::string& path) {
  for (const char* p : {"/ipc", "/events", "/asset", "/version"}) {
    std::string_view prefix(p);
    // Matches the bare name or the name followed by a slash: "/asset/x" needs a token, but
    // "/assets/app.js" does not, so the page can load its own files.
    if (path == prefix || path.starts_with(std::string(prefix) + "/")) return true;
  }
  return false;
}

std::string content_type_of(const std::filesystem::path& p) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
      {".wasm", "application/wasm"}, {".map", "application/json"}, {".txt", "text/plain; charset=utf-8"},
      {".epub", "application/epub+zip"}, {".pdf", "application/pdf"}, {".bcmap", "application/octet-stream"},
  };
  std::string ext = p.extension().string();
  // Lowercasing makes ".JPG" match ".jpg". The cast to unsigned char is required, as tolower is
  // undefined for negative char values.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, t] : kTypes) {
    if (ext == e) return t;
  }
  return "application/octet-stream";
}

void serve_file(httplib::Response& res, const std::filesystem::path& file) {
  auto type = content_type_of(file);
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    res.status = 404;
    return;
  }
  // The HTTP library calls this repeatedly with a growing offset, and each call reopens the file
  // and sends at most 64 KiB. A file of 150 KiB goes out as 65536, 65536 and 22528 bytes. If the
  // file shrinks meanwhile, the read yields nothing and false ends the response instead of
  // looping.
  res.set_content_provider(size, type, [file](size_t offset, size_t length, httplib::DataSink& sink) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string buf(std::min<size_t>(length, 64 * 1024), '\0');
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<size_t>(in.gcount());
    return n > 0 && sink.write(buf.data(), n);
  });
}

}  // namespace

std::string page_address(int port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
}

std::string new_token() {
  unsigned char raw[32];
  // Throws instead of falling back to a guessable token. The 32 bytes become 64 hex digits, high
  // half first, so 0x3f is written "3f".
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no secure random numbers");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

// The routes, the emit callback and the stream providers capture this, so the object must stay at
// one address; Server holds it through a pointer.
struct Server::Impl {
  core::AppState state;
  Options options;
  EventHub hub;  // outlives the HTTP server and its streams
  std::unique_ptr<commands::Dispatcher> dispatcher;
  httplib::Server http;
  int port = -1;
  std::atomic<size_t> event_streams{0};

  Impl(core::AppState s, Options o)
      : state(std::move(s)), options(std::move(o)), hub(options.max_event_queue_bytes) {
    if (options.token.empty()) options.token = new_token();
    commands::Context ctx;
    ctx.state = state;
    ctx.emit = [this](const std::string& name, const std::string& json) { hub.publish(name, json); };
    dispatcher = std::make_unique<commands::Dispatcher>(program::build_table(), std::move(ctx));
    const size_t max_connections = options.max_connections;
    // The HTTP library takes ownership of the queue returned here and deletes it.
    http.new_task_queue = [max_connections] { return new ConnectionThreads(max_connections); };
    http.set_read_timeout(options.read_timeout);
    http.set_write_timeout(std::chrono::seconds(5));
    http.set_keep_alive_timeout(std::max<time_t>(1, options.keep_alive_timeout.count()));
    // Small answers go out at once instead of waiting for the peer's delayed
    // acknowledgement of the headers (tens of milliseconds per command).
    http.set_tcp_nodelay(true);
    routes();
  }

  bool authorised(const httplib::Request& req) const {
    if (req.has_header("X-Zinth-Token") && same_secret(req.get_header_value("X-Zinth-Token"), options.token)) {
      return true;
    }
    // A browser's event source cannot send custom headers, so the token is also accepted as a
    // query parameter. A wrong header does not rule out a right parameter.
    return req.has_param("token") && same_secret(req.get_param_value("token"), options.token);
  }

  void routes() {
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      auto path = decoded_path(req);
      if (!path) {
        res.status = 400;
        return httplib::Server::HandlerResponse::Handled;
      }
      if (needs_token(*path) && !authorised(req)) {
        res.status = 401;
        res.set_content(error_body("unauthorized"), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    http.Post(R"(/ipc/([^/]*))", [this](const httplib::Request& req, httplib::Response& res) { ipc(req, res); });

    http.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
      // fetch_add returns the count before the addition. With a limit of 2, the third stream sees
      // 2, takes its addition back and is refused. Adding before comparing keeps two simultaneous
      // requests from both taking the last place.
      if (event_streams.fetch_add(1) >= options.max_event_streams) {
        event_streams.fetch_sub(1);
        res.status = 503;
        res.set_content(error_body("too many event streams: at most " + std::to_string(options.max_event_streams) +
                                   " may be open at once"),
                        "application/json");
        return;
      }
      // Counts the stream until the response, and this provider, are gone.
      std::shared_ptr<void> counted(nullptr, [this](void*) { event_streams.fetch_sub(1); });
      auto sub = hub.subscribe();
      res.set_header("Cache-Control", "no-cache");
      res.set_chunked_content_provider(
          "text/event-stream",
          [sub, counted, first = true](size_t, httplib::DataSink& sink) mutable {
            // The first call sends an SSE comment at once, so the client gets data without waiting
            // for an event.
            if (first) {
              first = false;
              static const std::string hello = ": connected\n\n";
              return sink.write(hello.data(), hello.size());
            }
            // Checked before taking an event, so a closed hub ends the stream without sending what
            // is still queued.
            if (sub->closed()) return false;
            // After 15 seconds without an event a keep-alive comment is written. On an idle stream
            // that write is how a vanished client is noticed, which ends the provider and frees
            // its place.
            auto e = sub->next(std::chrono::seconds(15));
            std::string chunk = e ? "event: " + e->name + "\ndata: " + e->json + "\n\n" : ": keep-alive\n\n";
            // A null event means either a time-out or a close; only the time-out should go on to
            // send a keep-alive.
            if (!e && sub->closed()) return false;
            return sink.write(chunk.data(), chunk.size());
          });
    });

    http.Get(R"(/asset/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto path = decoded_path(req);
      std::string requested = path ? path->substr(std::string_view("/asset/").size()) : std::string();
      // The rest of the path names an absolute file, and its leading slash may be missing. Both
      // "/asset//data/a.epub" and "/asset/data/a.epub" ask for "/data/a.epub", which must then
      // resolve within the books folder.
      if (!requested.empty() && requested.front() != '/') requested.insert(requested.begin(), '/');
      auto file = commands::resolve_within(state.books_dir, requested);
      if (!file) {
        res.status = 404;
        return;
      }
      serve_file(res, *file);
    });

    http.Get("/version", [](const httplib::Request&, httplib::Response& res) {
      std::string body;
      core::json::append_string(body, ZINTH_VERSION);
      res.set_content(body, "application/json");
    });

    // Routes are tried in the order they were registered, so this catch-all has to come after the
    // other GET routes.
    http.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto path = decoded_path(req);
      if (!path) {
        res.status = 400;
        return;
      }
      std::string rel = *path == "/" ? "/index.html" : *path;
      // Reached by a protected path that no route above took, such as a GET of /ipc/x; it is not
      // looked up in the UI folder.
      if (needs_token(rel)) {
        res.status = 404;
        return;
      }
      // The leading slash is dropped because joining an absolute path would replace ui_dir instead
      // of extending it.
      auto file = commands::resolve_within(options.ui_dir, (options.ui_dir / rel.substr(1)).string());
      if (!file) {
        res.status = 404;
        return;
      }
      res.set_header("Content-Security-Policy", kContentSecurityPolicy);
      res.set_header("X-Content-Type-Options", "nosniff");
      serve_file(res, *file);
    });
  }

  void ipc(const httplib::Request& req, httplib::Response& res) {
    auto path = decoded_path(req);
    std::string name = path ? path->substr(std::string_view("/ipc/").size()) : std::string();
    auto refuse = [&res](const std::string& text) {
      res.status = 400;
      res.set_content(error_body(text), "application/json");
    };
    if (dispatcher->table().find(name) == nullptr) return refuse("Command " + name + " not found");
    commands::Payload payload;
    if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
      payload.bytes = true;
      payload.value = core::json::Json::array();
    } else {
      // An empty body counts as "{}", so a command without arguments can be posted with no body.
      auto parsed = commands::payload_from_text(name, req.body.empty() ? std::string_view("{}") : req.body);
      if (!parsed) return refuse(parsed.error());
      payload = std::move(*parsed);
    }
    std::promise<commands::Reply> answered;
    auto future = answered.get_future();
    // The callback refers to a promise in this stack frame, which works because get() below holds
    // the frame until the reply is set. The dispatcher must call back exactly once: without a call
    // this thread would wait forever, and a second set_value would throw.
    dispatcher->dispatch(name, std::move(payload), [&answered](commands::Reply r) { answered.set_value(std::move(r)); });
    commands::Reply reply = future.get();
    // A command's own failure takes the same form as a malformed request: status 400 with the text
    // under "error".
    if (!reply) return refuse(reply.error());
    // Replies travel over loopback only; the HTTP library would compress a
    // plain "application/json" body (brotli on a large book list costs more
    // than a second), so the type carries its charset, which it leaves alone.
    res.set_content(*reply, "application/json; charset=utf-8");
  }
};

Server::Server(core::AppState state, Options options) : impl_(std::make_unique<Impl>(std::move(state), std::move(options))) {}

Server::~Server() {
  stop();
  impl_->hub.close();
}

int Server::bind() {
  // Port 0 lets the system pick a free port. The choice is kept in impl_->port and options.port
  // stays 0, so callers need the returned value; -1 means the bind failed.
  if (impl_->options.port == 0) {
    impl_->port = impl_->http.bind_to_any_port(impl_->options.host);
  } else {
    impl_->port = impl_->http.bind_to_port(impl_->options.host, impl_->options.port) ? impl_->options.port : -1;
  }
  return impl_->port;
}

bool Server::listen() { return impl_->http.listen_after_bind(); }

void Server::stop() {
  // The hub goes first: a stream may be waiting up to 15 seconds in next(), and the task queue's
  // shutdown waits for every connection thread to end.
  impl_->hub.close();
  impl_->http.stop();
}

void Server::emit(const std::string& name, const std::string& json) { impl_->hub.publish(name, json); }

const std::string& Server::token() const { return impl_->options.token; }
int Server::port() const { return impl_->port; }

}  // namespace devserver
