// The embedding settings the tools read: policies per server and the model
// a request names. No HTTP here, so programs that load it later can link it.
#include "core/text.hpp"
#include "mcp/embed.hpp"

namespace mcp {

namespace {

std::string trimmed(const std::optional<std::string>& s) {
  return s ? std::string(core::text::trim_white_space(*s)) : std::string();
}

}  // namespace

EmbedPolicy thought_embed_policy() { return EmbedPolicy{1, 250, false}; }
EmbedPolicy reader_embed_policy() { return EmbedPolicy{3, 250, true}; }

std::string embedding_model(const std::optional<VectorEndpointSettings>& endpoint) {
  if (endpoint) {
    std::string m = trimmed(endpoint->model);
    if (!m.empty()) return m;
  }
  return kDefaultEmbeddingModel;
}

bool same_embedding_model(const std::string& index_model, const std::optional<VectorEndpointSettings>& endpoint) {
  const std::string recorded = trimmed(index_model);
  return recorded.empty() || recorded == embedding_model(endpoint);
}

}  // namespace mcp
