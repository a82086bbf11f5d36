// The embedding client against a loopback stub endpoint.
#include <gtest/gtest.h>

#include <chrono>

#include "mcp/embed.hpp"
#include "mcp/embed_stub.hpp"

using mcp::EmbedPolicy;
using mcp::VectorEndpointSettings;
using mcp_test::EmbedStub;
using mcp_test::StubReply;

namespace {

// Three values that a float holds exactly, so the parsed vector can be compared with plain
// equality and the dimension must come out as 3.
const std::string kVec = R"({"data":[{"embedding":[0.5,-1,2]}]})";

// Sets the base URL alone. The key, model and signature settings keep their defaults, which the
// tests lean on when they expect no such header or the model "baai/bge-m3".
VectorEndpointSettings endpoint(const std::string& base) {
  VectorEndpointSettings e;
  e.base_url = base;
  return e;
}

// One attempt, no waits, for the tests that do not count attempts.
EmbedPolicy once() { return mcp::thought_embed_policy(); }

}  // namespace

// Outer blanks and trailing slashes go first, then at most one known suffix, matched with its
// case: "H/api/embeddings/embeddings" loses one "/embeddings" and keeps the other, and
// "/Embeddings" stays. A base of slashes and blanks alone becomes empty, which embed_query later
// reports as not configured.
TEST(McpEmbed, BaseUrlNormalisation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"H/api/embeddings/", "H/api"},  {"H/api/chat/completions", "H/api"},     {" H/api/ ", "H/api"},
      {"H/api/embeddings/embeddings", "H/api/embeddings"}, {"H/api/Embeddings", "H/api/Embeddings"},
      {"H/api/embeddings//", "H/api"}, {"H/chat/completions/embeddings", "H/chat/completions"},
      {" // ", ""},                  {"/embeddings", ""},                      {"/chat/completions/", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(mcp::normalize_base_url(in), out) << in;
}

TEST(McpEmbed, RequestShapeBearerAndModel) {
  // The one reply repeats, so it serves both calls of this test.
  EmbedStub stub({{200, kVec}});
  // The suffix is taken off and put back for the request, so the path seen below is
  // "/v1/embeddings" and not a doubled one.
  auto e = endpoint(stub.base() + "/v1/embeddings/");
  e.api_key = "  k-1  ";
  // The wide character takes three bytes in UTF-8. A limit of 300 bytes would keep 297 of the x's,
  // while a limit of 300 characters keeps 299, so the body check below tells the two apart.
  const std::string long_query = "\u4e2d" + std::string(300, 'x');  // 301 characters
  // The outer blanks must go before the cut, or the two in front would use up two of the 300
  // places.
  auto r = mcp::embed_query(e, "  " + long_query + "  ", once());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->vector, (std::vector<float>{0.5f, -1.0f, 2.0f}));
  EXPECT_EQ(r->dim, 3u);
  // Neither the settings nor the reply names a model, so this is the client's default.
  EXPECT_EQ(r->model, "baai/bge-m3");
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/embeddings");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer k-1");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // Without signature settings the request goes out unsigned.
  EXPECT_FALSE(reqs[0].has("X-Client-Signature"));
  // 300 characters: the one wide character and 299 of the rest.
  EXPECT_EQ(reqs[0].body, "{\"encoding_format\":\"float\",\"input\":[\"\u4e2d" + std::string(299, 'x') +
                              "\"],\"model\":\"baai/bge-m3\"}");

  // The configured model is the one that built the index: it is named.
  e.api_key = "   ";
  e.model = "text-embedding-3-small";
  auto m = mcp::embed_query(e, "q", once());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->model, "text-embedding-3-small");
  // requests() returns a copy, so the log has to be fetched again to see the second call at index
  // 1.
  reqs = stub.requests();
  // A key of blanks counts as no key: the header is left out altogether instead of being sent as a
  // bare "Bearer".
  EXPECT_FALSE(reqs[1].has("Authorization"));
  EXPECT_EQ(reqs[1].body, R"({"encoding_format":"float","input":["q"],"model":"text-embedding-3-small"})");
}

TEST(McpEmbed, SignatureHeaders) {
  // RFC 4231-style fixed vector for the HMAC itself.
  EXPECT_EQ(mcp::hmac_sha256_base64("key", "The quick brown fox jumps over the lazy dog"),
            "97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg=");

  EmbedStub stub({{200, kVec}});
  auto e = endpoint(stub.base() + "/api");
  mcp::ClientSignatureConfig cs;
  // The blanks around the secret and the fingerprint are trimmed before use; the expected
  // signature below is computed with "s3cret" and "fp".
  cs.client_secret = " s3cret ";
  cs.fingerprint = " fp ";
  // Only the origin of this URL enters the signed text, with its host in lower case. The path
  // "/other" and the query are dropped in favour of the path really requested, "/api/embeddings".
  cs.signature_url = "https://Sign.Example:8443/other?x=1";
  e.client_signature = cs;  // present without the flag: still signed
  // Taken before the call and in whole seconds like the header, so the timestamp sent can equal it
  // but not be smaller while the clock runs forward.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(mcp::embed_query(e, "q", once()));
  auto req = stub.requests().at(0);
  EXPECT_EQ(req.header("X-Client-Id"), "desktop:web:v1");
  EXPECT_EQ(req.header("X-Client-Fingerprint"), "fp");
  const std::string ts = req.header("X-Client-Timestamp");
  EXPECT_GE(std::stoll(ts), before);
  // The signed text is five lines joined by line feeds, with none at the end. The timestamp comes
  // from the request itself, since the test can't know which second the client used.
  const std::string text = "POST\nhttps://sign.example:8443/api/embeddings\nzinth://app\nfp\n" + ts;
  EXPECT_EQ(req.header("X-Client-Signature"), mcp::hmac_sha256_base64("s3cret", text));
  // An HMAC-SHA-256 is 32 bytes, and padded base64 turns these into 11 groups of four characters.
  EXPECT_EQ(req.header("X-Client-Signature").size(), 44u);

  // The scheme's default port and the fragment are left out of the signed URL.
  EXPECT_EQ(*mcp::signing_url("http://h:80/a/embeddings#frag", std::nullopt), "http://h/a/embeddings");
  // An override that isn't a URL is ignored: the request's own origin stays, and port 81 is kept
  // because it isn't the default for http.
  EXPECT_EQ(*mcp::signing_url("http://h:81/a", std::string("not a url")), "http://h:81/a");
  // A usable override replaces scheme, host and port, while the path and query still come from the
  // request.
  EXPECT_EQ(*mcp::signing_url("http://h:81/a?q=1", std::string("https://o")), "https://o/a?q=1");
}

// Each case must fail with its own code while the stub's log stays empty. The order of the checks
// matters too: in the second case both the URL and the text are blank, and the URL is reported.
TEST(McpEmbed, FailuresBeforeSending) {
  EmbedStub stub({{200, kVec}});
  mcp::ClientSignatureConfig good;
  good.client_secret = "s";
  good.fingerprint = "f";
  struct Case {
    std::optional<VectorEndpointSettings> e;
    std::string text;
    EmbedPolicy policy;
    std::string error;
  };
  // Starts from settings that would work against the live stub and applies one change, so in the
  // cases that keep the base URL a skipped check would show up as a logged request.
  auto with = [&](auto f) {
    auto e = endpoint(stub.base());
    f(e);
    return std::optional<VectorEndpointSettings>(e);
  };
  // The last two cases share the relative URL "api/v1". With a signature configured it already
  // fails when the signed URL is built; without one it fails when the request is prepared, and the
  // policy with several attempts does not change the code returned.
  const std::vector<Case> cases = {
      {std::nullopt, "q", once(), "vector_endpoint_not_configured"},
      {with([](auto& e) { e.base_url = " // "; }), "  ", once(), "vector_endpoint_not_configured"},
      {with([](auto&) {}), " \t ", once(), "embedding_input_empty"},
      {with([](auto& e) { e.require_client_signature = true; }), "q", once(), "client_signature_unavailable"},
      {with([&](auto& e) { e.client_signature = good; e.client_signature->client_secret = " "; }), "q", once(),
       "client_signature_secret_missing"},
      {with([&](auto& e) { e.client_signature = good; e.client_signature->fingerprint.reset(); }), "q", once(),
       "client_signature_fingerprint_missing"},
      {with([&](auto& e) { e.base_url = "api/v1"; e.client_signature = good; }), "q", once(), "invalid_url_for_signature"},
      {with([](auto& e) { e.base_url = "api/v1"; }), "q", mcp::reader_embed_policy(), "embedding_request_clone_failed"},
  };
  for (const auto& c : cases) {
    auto r = mcp::embed_query(c.e, c.text, c.policy);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(stub.requests().empty());
}

TEST(McpEmbed, ReplyChecks) {
  // An expectation starting with "!" is an error text, otherwise it is the dimension. A string in
  // error.message wins over the top-level message, and a number there is passed over. An empty
  // vector is accepted with dimension 0. When the data entry holds no array, the first of
  // "embeddings" is used.
  const std::vector<std::pair<StubReply, std::string>> cases = {
      {{401, R"({"error":{"message":"bad key"},"message":"other"})"}, "!bad key"},
      {{400, R"({"error":{"message":5},"message":"top"})"}, "!top"},
      {{500, "oops"}, "!embedding_failed"},
      {{200, R"({"data":[]})"}, "!embedding_response_invalid"},
      {{200, "not json"}, "!embedding_response_invalid"},
      {{200, R"({"data":[{"embedding":[1,"x"]}]})"}, "!embedding_value_invalid"},
      {{200, R"({"data":[{"embedding":[]}]})"}, "0"},
      {{200, R"({"embeddings":[[1,2.5,-3]]})"}, "3"},
      {{200, R"({"data":[{"embedding":"x"}],"embeddings":[[1]],"model":"m"})"}, "1"},
  };
  for (const auto& [reply, expect] : cases) {
    // A new stub for each case, so the queue starts at this case's reply and the request count
    // starts at zero.
    EmbedStub stub({reply});
    auto r = mcp::embed_query(endpoint(stub.base()), "q", once());
    if (expect.starts_with("!")) {
      ASSERT_FALSE(r) << expect;
      EXPECT_EQ(r.error(), expect.substr(1));
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(std::to_string(r->dim), expect);
      // The reply's own "model" is not taken over: the last case sends "m" and still gets the
      // default.
      EXPECT_EQ(r->model, "baai/bge-m3");
    }
    EXPECT_EQ(stub.requests().size(), 1u);
  }
  // Nothing listens: the transport's own description.
  auto refused = mcp::embed_query(endpoint("http://127.0.0.1:1"), "q", once());
  ASSERT_FALSE(refused);
  // The wording depends on the transport, so the test asks only that there is some.
  EXPECT_FALSE(refused.error().empty());
}

TEST(McpEmbed, ErrorsNeverCarryTheKeyOrTheSigningSecret) {
  // An endpoint that echoes what it was sent in its refusal.
  EmbedStub stub({{401, R"x({"error":{"message":"Incorrect API key provided: Bearer sk-live-123 (secret s3cr3t-value)"}})x"}});
  VectorEndpointSettings e = endpoint(stub.base());
  // The endpoint echoes the key as it was sent, without the blanks, so redaction has to look for
  // the trimmed form and not for the configured one.
  e.api_key = " sk-live-123 ";
  mcp::ClientSignatureConfig cs;
  cs.client_secret = "s3cr3t-value";
  cs.fingerprint = "fp";
  e.client_signature = cs;
  auto r = mcp::embed_query(e, "q", once());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Incorrect API key provided: Bearer [redacted] (secret [redacted])");
  // Codes of our own are not touched, even by a one-letter secret.
  cs.client_secret = "s";
  // Without a fingerprint the call fails before sending. The code returned contains the letter "s"
  // several times and would be mangled if redaction ran over it.
  cs.fingerprint.reset();
  e.client_signature = cs;
  EXPECT_EQ(mcp::embed_query(e, "q", once()).error(), "client_signature_fingerprint_missing");
  // The empty secret has to be skipped, as it would match at every position. Each occurrence of
  // "ab" is replaced separately, hence two markers side by side.
  EXPECT_EQ(mcp::without_secrets("abab", {"", "ab"}), "[redacted][redacted]");
}

TEST(McpEmbed, AttemptsPerServer) {
  {
    EmbedStub stub({{500, R"({"error":{"message":"x"}})"}});
    // This policy allows a single attempt, so even a 500 is final.
    auto r = mcp::embed_query(endpoint(stub.base()), "q", mcp::thought_embed_policy());
    EXPECT_EQ(r.error(), "x");
    EXPECT_EQ(stub.requests().size(), 1u);
  }
  {
    // Three attempts see 429, 500 and again 500. The error comes from the last one, whose body
    // can't be read, so the "y" of the first reply is lost.
    EmbedStub stub({{429, R"({"message":"y"})"}, {500, "not json"}});
    const auto t0 = std::chrono::steady_clock::now();
    auto r = mcp::embed_query(endpoint(stub.base()), "q", mcp::reader_embed_policy());
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.error(), "embedding_failed");
    EXPECT_EQ(stub.requests().size(), 3u);
    // Covers the two waits between three attempts. Only a lower bound is checked, as a busy
    // machine may take longer.
    EXPECT_GE(waited, std::chrono::milliseconds(750));
  }
  {
    // The 503 is tried again, but the 200 is final although its body holds no vector.
    EmbedStub stub({{503, "{}"}, {200, R"({"data":[]})"}});
    auto r = mcp::embed_query(endpoint(stub.base()), "q", mcp::reader_embed_policy());
    EXPECT_EQ(r.error(), "embedding_response_invalid");
    EXPECT_EQ(stub.requests().size(), 2u);  // a 2xx ends the attempts
  }
}

TEST(McpEmbed, RedirectsAreNotFollowedAndBodiesAreCapped) {
  {
    // A server of its own, because EmbedStub can't send a Location header.
    httplib::Server srv;
    int hits_other = 0;
    // A 307 asks the client to repeat the POST with the same body, so a client that followed it
    // would reach the second handler and raise the counter.
    srv.Post("/a/embeddings", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "/b/embeddings");
    });
    srv.Post("/b/embeddings", [&](const httplib::Request&, httplib::Response& res) {
      ++hits_other;
      res.set_content(R"({"data":[{"embedding":[1]}]})", "application/json");
    });
    const int port = srv.bind_to_any_port("127.0.0.1");
    std::thread t([&] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto e = endpoint("http://127.0.0.1:" + std::to_string(port) + "/a");
    e.api_key = "k";
    auto r = mcp::embed_query(e, "q", once());
    EXPECT_FALSE(r);
    // The redirect is treated like any other refusal without a readable message.
    EXPECT_EQ(r.error(), "embedding_failed");
    EXPECT_EQ(hits_other, 0);
    // listen_after_bind returns only once the server is stopped, so the join must come second.
    srv.stop();
    t.join();
  }
  {
    // The digits alone fill the limit, and the JSON around them takes the body 27 bytes past it.
    std::string huge = R"({"data":[{"embedding":[)" + std::string(mcp::kMaxReplyBytes, '1') + "]}]}";
    EmbedStub stub({{200, huge}});
    auto r = mcp::embed_query(endpoint(stub.base()), "q", once());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "embedding reply too large");
  }
}
