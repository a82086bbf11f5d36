/*
 * Turns one query text into one vector by posting JSON to the configured endpoint. embed_query
 * drives the work: it normalises the base URL, builds body and headers once, adds the signature
 * when one is wanted, then calls send_once per attempt and hands a 2xx reply to read_vector.
 * Endpoint and signature settings are checked before the first exchange, so a bad one costs no
 * network call. Error text from the transport or the endpoint passes through without_secrets
 * before it is returned.
 */
#include "mcp/embed.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "mcp/text_clamp.hpp"

namespace mcp {

namespace {

using Json = nlohmann::json;

std::string trimmed(const std::optional<std::string>& s) {
  return s ? std::string(core::text::trim_white_space(*s)) : std::string();
}

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  // The flag lets a URL with a scheme libcurl cannot transfer still parse. Text without a scheme
  // fails, and so does a handle that could not be allocated.
  bool set(const std::string& url) {
    return h && curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    // libcurl allocates the part, so it is copied and then released with curl_free. A part the URL
    // does not have gives nullopt.
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool has_host(const CurlUrl& u) {
  auto host = u.get(CURLUPART_HOST);
  return host && !host->empty();
}

// Scheme, host, explicit non-default port, path and query.
std::string serialize(const CurlUrl& u) {
  std::string out = lower_ascii(u.get(CURLUPART_SCHEME).value_or("")) + "://";
  if (auto user = u.get(CURLUPART_USER)) {
    out += *user;
    if (auto pw = u.get(CURLUPART_PASSWORD)) out += ":" + *pw;
    out += "@";
  }
  out += lower_ascii(u.get(CURLUPART_HOST).value_or(""));
  // Port 443 on an https URL is left out, while 8443 is written as ":8443". The signed text
  // depends on this exact spelling.
  if (auto port = u.get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) out += ":" + *port;
  out += u.get(CURLUPART_PATH).value_or("/");
  if (auto q = u.get(CURLUPART_QUERY)) out += "?" + *q;
  return out;
}

// A nested error.message wins over a top-level message. A body that was not JSON arrives here as
// null and gets the fixed text.
std::string refused_message(const Json& body) {
  if (body.is_object()) {
    if (auto e = body.find("error"); e != body.end() && e->is_object()) {
      if (auto m = e->find("message"); m != e->end() && m->is_string()) return m->get<std::string>();
    }
    if (auto m = body.find("message"); m != body.end() && m->is_string()) return m->get<std::string>();
  }
  return "embedding_failed";
}

struct Exchange {
  long status = 0;
  std::string body;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t len = size * n;
  // Checked before the append, so the body never exceeds kMaxReplyBytes. A return value other than
  // len makes libcurl stop with CURLE_WRITE_ERROR, which send_once turns into its own message.
  if (body->size() + len > kMaxReplyBytes) return 0;  // aborts the transfer
  body->append(data, len);
  return len;
}

struct CurlEasy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  // libcurl keeps a pointer to the header list, not a copy, so the list must live until the
  // transfer is over. Both frees run on every return from send_once.
  ~CurlEasy() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// Fails only when no complete reply arrived. An HTTP error status is a successful Exchange here,
// and embed_query judges it.
core::Result<Exchange> send_once(const std::string& url, const std::string& body,
                                 const std::vector<std::string>& headers) {
  CurlEasy c;
  if (!c.h) return core::fail("HTTP client could not be created");
  for (const auto& hd : headers) c.headers = curl_slist_append(c.headers, hd.c_str());
  Exchange ex;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.h, CURLOPT_POST, 1L);
  // POSTFIELDS does not copy either: body must outlive curl_easy_perform. The explicit size on the
  // next line spares libcurl from looking for a terminating NUL.
  curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &ex.body);
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, 30000L);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  // A 3xx reply therefore comes back as a plain status, and embed_query counts it as a refusal.
  // The key and signature headers are not sent on to another location.
  curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
  const CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) {
    if (rc == CURLE_WRITE_ERROR && ex.body.size() > 0) return core::fail("embedding reply too large");
    // libcurl may leave the buffer empty, so the generic text for the code stands in.
    std::string msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return core::fail(msg);
  }
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &ex.status);
  return ex;
}

// Accepts two reply shapes, {"data":[{"embedding":[...]}]} and {"embeddings":[[...]]}, trying the
// first one first. Only the first vector is read, since embed_query sends a single input.
core::Result<QueryEmbedding> read_vector(const std::string& body_text, const std::string& model) {
  Json body = nullptr;
  if (auto p = core::json::parse(body_text)) body = std::move(*p);
  const Json* arr = nullptr;
  if (body.is_object()) {
    if (auto d = body.find("data"); d != body.end() && d->is_array() && !d->empty()) {
      const Json& first = d->front();
      if (first.is_object())
        if (auto e = first.find("embedding"); e != first.end() && e->is_array()) arr = &*e;
    }
    if (!arr)
      if (auto e = body.find("embeddings"); e != body.end() && e->is_array() && !e->empty() && e->front().is_array())
        arr = &e->front();
  }
  if (!arr) return core::fail("embedding_response_invalid");
  QueryEmbedding out;
  out.vector.reserve(arr->size());
  for (const auto& v : *arr) {
    // One element that is not a number rejects the whole reply; skipping it would shift all later
    // components.
    if (!v.is_number()) return core::fail("embedding_value_invalid");
    out.vector.push_back(static_cast<float>(v.get<double>()));
  }
  out.dim = static_cast<uint32_t>(out.vector.size());
  // This is the model that was asked for, not one named in the reply.
  out.model = model;
  return out;
}

}  // namespace

std::string normalize_base_url(std::string_view base) {
  std::string_view s = core::text::trim_white_space(base);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // embed_query appends "/embeddings" itself, so a setting that already holds the full path must
  // lose it here, or the request would go to "/embeddings/embeddings".
  if (s.ends_with("/embeddings")) s.remove_suffix(std::string_view("/embeddings").size());
  else if (s.ends_with("/chat/completions")) s.remove_suffix(std::string_view("/chat/completions").size());
  return std::string(s);
}

std::string hmac_sha256_base64(std::string_view key, std::string_view message) {
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int tag_len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), tag, &tag_len);
  // Base64 writes 4 characters per started group of 3 bytes: a 32-byte tag gives 4 * (34 / 3) =
  // 44. EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator.
  std::string out(4 * ((tag_len + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), tag, static_cast<int>(tag_len));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Path and query come from the request URL. Scheme, host and port come from signature_url when it
// parses and has a host; otherwise the request URL is signed with its own.
core::Result<std::string> signing_url(const std::string& request_url,
                                      const std::optional<std::string>& signature_url) {
  CurlUrl u;
  if (!u.set(request_url) || !has_host(u)) return core::fail("invalid_url_for_signature");
  curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0);
  const std::string sig = trimmed(signature_url);
  if (!sig.empty()) {
    CurlUrl s;
    if (s.set(sig) && has_host(s)) {
      if (auto scheme = s.get(CURLUPART_SCHEME))
        curl_url_set(u.h, CURLUPART_SCHEME, scheme->c_str(), CURLU_NON_SUPPORT_SCHEME);
      if (auto host = s.get(CURLUPART_HOST)) curl_url_set(u.h, CURLUPART_HOST, host->c_str(), 0);
      auto port = s.get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
      // Passing null clears the port. Without it, a request to port 8080 would keep 8080 in the
      // signed text although signature_url names no port.
      curl_url_set(u.h, CURLUPART_PORT, port ? port->c_str() : nullptr, 0);
    }
  }
  return serialize(u);
}

std::string without_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // An empty string is found at every position, so the loop below would never end. embed_query
    // does pass one when no key is set.
    if (secret.empty()) continue;
    // The search resumes behind the inserted marker. A secret such as "red" occurs inside
    // "[redacted]" and would otherwise be replaced again without end.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  }
  return text;
}

core::Result<QueryEmbedding> embed_query(const std::optional<VectorEndpointSettings>& endpoint,
                                         std::string_view text, const EmbedPolicy& policy) {
  const std::string base = endpoint ? normalize_base_url(endpoint->base_url.value_or("")) : std::string();
  if (base.empty()) return core::fail("vector_endpoint_not_configured");
  const std::string_view query = text::first_chars(core::text::trim_white_space(text), kMaxQueryChars);
  if (query.empty()) return core::fail("embedding_input_empty");

  const std::string url = base + "/embeddings";
  const std::string model = embedding_model(endpoint);
  Json body = Json::object();
  body["encoding_format"] = "float";
  body["input"] = Json::array({std::string(query)});
  body["model"] = model;
  // Invalid UTF-8 in the query becomes U+FFFD; the default handler would throw instead.
  const std::string body_text = body.dump(-1, ' ', false, Json::error_handler_t::replace);

  std::vector<std::string> headers = {"Content-Type: application/json"};
  const std::string key = trimmed(endpoint->api_key);
  if (!key.empty()) headers.push_back("Authorization: Bearer " + key);
  // What the endpoint or the transport says may echo what it was sent
  // ("Bearer sk-..." in a 401 text): the key and the signing secret never
  // reach the agent.
  std::vector<std::string> secrets{key};

  // A client_signature block is enough to turn signing on, even with the flag false. The flag
  // without the block is an error.
  const bool sign = endpoint->client_signature.has_value() || endpoint->require_client_signature.value_or(false);
  if (sign) {
    if (!endpoint->client_signature) return core::fail("client_signature_unavailable");
    const ClientSignatureConfig& cs = *endpoint->client_signature;
    const std::string secret = trimmed(cs.client_secret);
    if (secret.empty()) return core::fail("client_signature_secret_missing");
    secrets.push_back(secret);
    const std::string fingerprint = trimmed(cs.fingerprint);
    if (fingerprint.empty()) return core::fail("client_signature_fingerprint_missing");
    // The defaults replace only unset values. One that is set but blank trims to an empty string
    // and stays empty.
    const std::string client_id = cs.client_id ? trimmed(cs.client_id) : std::string(kDefaultClientId);
    const std::string origin = cs.client_origin ? trimmed(cs.client_origin) : std::string(kDefaultClientOrigin);
    auto signed_url = signing_url(url, cs.signature_url);
    if (!signed_url) return core::fail(signed_url.error());
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (secs < 0) return core::fail("client_signature_timestamp_invalid");
    const std::string ts = std::to_string(secs);
    // Five fields joined by newlines, none at the end; their order is part of the signature. The
    // origin is signed but not sent as a header, while fingerprint and timestamp go out exactly as
    // signed.
    const std::string signing_text = "POST\n" + *signed_url + "\n" + origin + "\n" + fingerprint + "\n" + ts;
    headers.push_back("X-Client-Id: " + client_id);
    headers.push_back("X-Client-Fingerprint: " + fingerprint);
    headers.push_back("X-Client-Timestamp: " + ts);
    headers.push_back("X-Client-Signature: " + hmac_sha256_base64(secret, signing_text));
  }
  // Trimming cleans only the ends of a value. A line break inside one would start a further header
  // line, as libcurl sends these strings as given.
  for (const auto& h : headers)
    if (h.find_first_of("\r\n") != std::string::npos) return core::fail("header value contains a line break");

  if (policy.refuse_relative_url) {
    CurlUrl u;
    if (!u.set(url) || !has_host(u)) return core::fail("embedding_request_clone_failed");
  }

  std::string last_error = "embedding_failed";
  int wait_ms = policy.first_wait_ms;
  // Transport failures and all non-2xx statuses are retried with the same headers, timestamp
  // included. With three attempts from 250 ms the waits are 250 and 500 ms, on top of up to 30 s
  // per exchange.
  for (int attempt = 0; attempt < policy.attempts; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      wait_ms *= 2;
    }
    auto ex = send_once(url, body_text, headers);
    if (!ex) {
      last_error = without_secrets(ex.error(), secrets);
      continue;
    }
    // A 2xx reply ends the loop even when read_vector rejects it.
    if (ex->status >= 200 && ex->status <= 299) return read_vector(ex->body, model);
    Json err = nullptr;
    if (auto p = core::json::parse(ex->body)) err = std::move(*p);
    last_error = without_secrets(refused_message(err), secrets);
  }
  return core::fail(last_error);
}

}  // namespace mcp
