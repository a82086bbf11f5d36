#pragma once
// The tool servers' embedding client: one query text to one vector at an
// OpenAI-compatible endpoint, optionally with a bearer key and the X-Client
// request signature. Plain HTTP(S) through libcurl: no redirects, TLS
// verification on, a 30-second limit per exchange, reply bodies capped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "mcp/context.hpp"

namespace mcp {

inline constexpr const char* kDefaultEmbeddingModel = "baai/bge-m3";
inline constexpr const char* kDefaultClientId = "desktop:web:v1";
// The page origin of the desktop program's front end; its own signed
// requests use the same value.
inline constexpr const char* kDefaultClientOrigin = "zinth://app";
inline constexpr size_t kMaxQueryChars = 300;
inline constexpr size_t kMaxReplyBytes = 8u * 1024 * 1024;

struct QueryEmbedding {
  std::vector<float> vector;
  uint32_t dim = 0;
  std::string model;
};

struct EmbedPolicy {
  // The thought server sends once; the reader server tries three times with
  // waits of 250 and 500 ms, and refuses a URL without scheme and host
  // before sending ("embedding_request_clone_failed").
  int attempts = 1;
  int first_wait_ms = 250;
  bool refuse_relative_url = false;
};

EmbedPolicy thought_embed_policy();
EmbedPolicy reader_embed_policy();

// Base URL normalisation: trimmed, trailing "/" removed, then one
// "/embeddings" or else one "/chat/completions" suffix removed.
std::string normalize_base_url(std::string_view base);

// The model a request names: the endpoint's configured model when it is
// set and not blank (the model that built the book's index), else the
// default.
std::string embedding_model(const std::optional<VectorEndpointSettings>& endpoint);

// Whether a query embedded for `endpoint` may search an index built under
// `index_model`: the same model, or an index that recorded none. Vectors of
// two models are never compared, even when their lengths agree.
bool same_embedding_model(const std::string& index_model, const std::optional<VectorEndpointSettings>& endpoint);

// Failures carry neither the configured key nor the signing secret.
core::Result<QueryEmbedding> embed_query(const std::optional<VectorEndpointSettings>& endpoint,
                                         std::string_view text, const EmbedPolicy& policy);

// `text` with every occurrence of each non-empty secret replaced by
// kRedacted.
inline constexpr std::string_view kRedacted = "[redacted]";
std::string without_secrets(std::string text, const std::vector<std::string>& secrets);

// Request signing, exposed for tests: the signed text's URL and the Base64
// HMAC-SHA256 signature.
core::Result<std::string> signing_url(const std::string& request_url,
                                      const std::optional<std::string>& signature_url);
std::string hmac_sha256_base64(std::string_view key, std::string_view message);

}  // namespace mcp
