#pragma once
// The context records the tool servers receive in their environment: what
// the agent may look at, and how to reach the embedding endpoint. Parsed
// once at start-up; read-only afterwards. Holds credentials: never written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mcp {

struct ClientSignatureConfig {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> client_origin;
  std::optional<std::string> signature_url;
  std::optional<std::string> fingerprint;
};

struct VectorEndpointSettings {
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::optional<bool> require_client_signature;
  std::optional<ClientSignatureConfig> client_signature;
};

struct ThoughtScope {
  std::optional<std::vector<std::string>> book_ids;
  std::optional<std::vector<std::string>> tag_ids;
  std::optional<std::string> since;
  std::optional<std::string> until;
};

struct ThoughtContextPayload {
  ThoughtScope scope;
  std::optional<VectorEndpointSettings> vector_endpoint;
};

struct ReaderScope {
  std::string book_id;
  std::optional<std::string> chapter_key;
  std::optional<std::string> chapter_title;
  std::optional<std::string> selection_cfi;
  std::optional<std::string> selection_text;
  std::optional<bool> full_book;
};

struct ReaderContextPayload {
  ReaderScope scope;
  std::optional<VectorEndpointSettings> vector_endpoint;
};

// Failure: a description of the fault with its line and column that names
// members and types but never repeats a value.
core::Result<ThoughtContextPayload> parse_thought_context(std::string_view text);
core::Result<ReaderContextPayload> parse_reader_context(std::string_view text);

}  // namespace mcp
