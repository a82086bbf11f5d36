#pragma once
// The vector search tools' answer, the same in both tool servers: each hit
// with its place, score and snippet under the hit id its citation was
// registered with, and the index the query was matched against.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_text.hpp"
#include "vector/models.hpp"

namespace mcp {

// One hit; a score that is not finite is null. `book_title`, when given,
// adds "bookTitle" (null for a book without one).
core::json::Json vector_hit_json(const vector::VectorHitDto& hit, const std::string& hit_id,
                                 const std::optional<std::string>* book_title = nullptr);

// {"hits": hits, "index": {"dim", "embeddingModelId", "ready": true}}.
core::json::Json vector_search_reply(core::json::Json hits, uint32_t dim, const std::string& embedding_model_id);

}  // namespace mcp
