/*
 * Shapes vector search results as JSON: each hit becomes one object, and the collected hits are
 * then wrapped together with a description of the index.
 */
#include "mcp/vector_hits.hpp"

#include <cmath>

namespace mcp {

using Json = core::json::Json;

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json vector_hit_json(const vector::VectorHitDto& hit, const std::string& hit_id,
                     const std::optional<std::string>* book_title) {
  Json out{{"bookId", hit.book_id},
           {"cfi", or_null(hit.cfi)},
           {"chapterKey", or_null(hit.chapter_key)},
           {"chapterTitle", or_null(hit.chapter_title)},
           {"hitId", hit_id},
           {"page", or_null(hit.page)},
           {"score", std::isfinite(hit.score) ? Json(static_cast<double>(hit.score)) : Json(nullptr)},
           {"snippet", hit.snippet},
           {"source", "vector"}};
  // Absence has two levels here: a null pointer leaves the key out altogether, while a pointer to
  // an empty optional writes the key with null.
  if (book_title != nullptr) out["bookTitle"] = or_null(*book_title);
  return out;
}

Json vector_search_reply(Json hits, uint32_t dim, const std::string& embedding_model_id) {
  // Each inner pair starts with a string, which is why the JSON library builds objects from these
  // braces and not arrays.
  return Json{{"hits", std::move(hits)},
              {"index", Json{{"dim", dim}, {"embeddingModelId", embedding_model_id}, {"ready", true}}}};
}

}  // namespace mcp
