// The two custom schemes: zinth://app/ serves the embedded front end with
// its security policy; zinth-asset://localhost/ serves book files and covers
// from the books folder only.
#include <libsoup/soup.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "app/app_config.hpp"
#include "app/asset_scope.hpp"
#include "app/embedded_assets.hpp"
#include "app/shell.hpp"

namespace app {

namespace {

// Bare types: WebKit compares the whole text with the script types.
std::string_view mime_for(std::string_view path) {
  static const std::unordered_map<std::string_view, std::string_view> kTypes = {
      {"html", "text/html"}, {"htm", "text/html"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"}, {"json", "application/json"}, {"map", "application/json"},
      {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"gif", "image/gif"}, {"webp", "image/webp"}, {"ico", "image/x-icon"},
      {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
      {"icc", "application/vnd.iccprofile"},
  };
  // Only a dot after the last slash starts an extension: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so the generic type is used, while "/a/app.min.js" is looked up as "js".
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  auto it = kTypes.find(path.substr(dot + 1));
  return it == kTypes.end() ? std::string_view("application/octet-stream") : it->second;
}

const std::unordered_map<std::string_view, const EmbeddedFile*>& file_index() {
  // Built on first use and never freed. Keys and pointers refer into the embedded table, which
  // must stay in place; for a repeated path the first entry wins.
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const EmbeddedFile*>();
    for (const auto& f : embedded_files()) m->emplace(f.path, &f);
    return m;
  }();
  return *index;
}

// Finishes `request` with `stream` (may be null for an empty body).
void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
             std::string_view content_type, const std::vector<std::pair<const char*, std::string>>& headers) {
  // Takes ownership of `stream`. Without one an empty stream stands in and the length is sent as
  // 0, whatever was passed. The response holds its own reference, so `body` can let go on return.
  GObjectPtr<GInputStream> body(stream != nullptr ? stream : g_memory_input_stream_new());
  auto response = adopt(webkit_uri_scheme_response_new(body.get(), stream != nullptr ? length : 0));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes `h`
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_app(WebKitURISchemeRequest* request, gpointer) {
  // Built once, on the first request, and sent with the error replies as well as with the files.
  static const std::string csp = content_security_policy();
  const std::vector<std::pair<const char*, std::string>> headers = {
      {"Content-Security-Policy", csp},
      {"Cache-Control", "no-store"},
  };
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // The closing slash is part of the test, so another host that merely begins with "app" does not
  // match.
  std::string prefix = std::string(kAppOrigin) + "/";
  if (!uri.starts_with(prefix)) {
    respond(request, nullptr, 0, 404, "text/plain", headers);
    return;
  }
  std::string_view raw = uri.substr(prefix.size() - 1);
  if (auto cut = raw.find_first_of("?#"); cut != std::string_view::npos) raw = raw.substr(0, cut);
  // Decoding comes after the cut, so an encoded "%3F" in a file name is not taken for the start of
  // a query.
  auto path = percent_decode(raw);
  if (!path) {
    respond(request, nullptr, 0, 400, "text/plain", headers);
    return;
  }
  if (*path == "/") *path = "/index.html";
  // The path must equal an embedded one exactly; an unknown path gets 404 and does not fall back
  // to the index page.
  auto it = file_index().find(*path);
  if (it == file_index().end()) {
    respond(request, nullptr, 0, 404, "text/plain", headers);
    return;
  }
  const EmbeddedFile& f = *it->second;
  // The stream reads the embedded bytes in place, and no free function is given because the
  // program owns them.
  GInputStream* stream = g_memory_input_stream_new_from_data(f.data, static_cast<gssize>(f.size), nullptr);
  respond(request, stream, static_cast<gint64>(f.size), 200, mime_for(f.path), headers);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Book files may be fetched by the app's own pages only; as documents
  // they run no script.
  const std::vector<std::pair<const char*, std::string>> headers = {
      {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
      {"Content-Security-Policy", "sandbox; default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'"},
      {"X-Content-Type-Options", "nosniff"},
  };
  AssetLookup found = resolve_asset_url(webkit_uri_scheme_request_get_uri(request), shell->state.books_dir);
  if (!found) {
    // Only a missing file is reported as 404; any other refusal becomes 403.
    guint status = found.refusal == AssetRefusal::NotFound ? 404 : 403;
    respond(request, nullptr, 0, status, "text/plain", headers);
    return;
  }
  auto file = adopt(g_file_new_for_path(found.file.c_str()));
  ErrorSlot err;
  GFileInputStream* stream = g_file_read(file.get(), nullptr, err.out());
  if (stream == nullptr) {
    respond(request, nullptr, 0, 404, "text/plain", headers);
    return;
  }
  std::error_code ec;
  // The error_code form does not throw. If the size can't be read, the file is still served with
  // length -1, meaning unknown.
  auto size = std::filesystem::file_size(found.file, ec);
  // No file content is passed, so the guess rests on the name alone; without a MIME type the reply
  // uses the generic one.
  GCharPtr type(g_content_type_guess(found.file.c_str(), nullptr, 0, nullptr));
  GCharPtr mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
  respond(request, G_INPUT_STREAM(stream), ec ? -1 : static_cast<gint64>(size), 200,
          mime ? mime.get() : "application/octet-stream", headers);
}

}  // namespace

void register_schemes(Shell& shell) {
  WebKitWebContext* ctx = shell.web_context.get();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  for (std::string_view scheme : {kAppScheme, kAssetScheme}) {
    std::string s(scheme);
    // The app's pages and the book files have different origins, so fetching a book is a
    // cross-origin request. It needs the scheme enabled for CORS here as well as the allow-origin
    // header that serve_asset sends.
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  // The handlers keep the bare Shell pointer with no destroy callback, so the Shell has to outlive
  // the web context.
  webkit_web_context_register_uri_scheme(ctx, std::string(kAppScheme).c_str(), serve_app, &shell, nullptr);
  webkit_web_context_register_uri_scheme(ctx, std::string(kAssetScheme).c_str(), serve_asset, &shell, nullptr);
}

}  // namespace app
