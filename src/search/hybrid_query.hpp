#pragma once
// Book and library searches that carry a query vector: lexical hits and the
// vector hits of books with a ready index of the same dimension and model,
// merged.
// A failing or absent vector side never fails a search.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "search/models.hpp"
#include "vector/models.hpp"

namespace search::repo {

// The vector search of one book (connection, vectors folder, book id, query
// vector, k); by default the store's own search without a chapter filter.
using VectorSearch = std::function<core::Result<std::vector<vector::VectorHitDto>>(
    core::sql::Connection&, const std::filesystem::path&, const std::string&, const std::vector<float>&, uint64_t)>;
VectorSearch store_vector_search();

// The book's ready vector index: its dimension and the model it was built
// with (as recorded; may be blank for indexes of older programs).
struct ReadyVectorIndex {
  int32_t dim = 0;
  std::string model;
};
// None when the book has no ready vector index.
core::Result<std::optional<ReadyVectorIndex>> ready_vector_index(core::sql::Connection& conn,
                                                                 const std::string& book_id);

// The query's vector and the embedding model that made it. Vectors of two
// models are not comparable even at the same dimension, so with a model only
// the indexes built with it (or recorded without one) are searched; without
// one (older callers) any index of the vector's dimension is.
struct QueryVector {
  const std::vector<float>& values;
  std::optional<std::string> model = std::nullopt;
};

// A vector hit as a search hit of the book, rank = 1 - clamp((score + 1) / 2, 0, 1).
SearchHitDto hit_from_vector(const vector::VectorHitDto& hit, const std::string& book_id, const std::string& title,
                             const std::optional<std::string>& author, const std::string& format);

core::Result<std::vector<SearchHitDto>> hybrid_query_book(core::sql::Connection& conn,
                                                          const std::filesystem::path& vectors_dir,
                                                          const std::string& book_id, std::string_view query,
                                                          const QueryVector& vector, int64_t limit,
                                                          const VectorSearch& search = store_vector_search());

core::Result<std::vector<SearchHitDto>> hybrid_query_global(core::sql::Connection& conn,
                                                            const std::filesystem::path& vectors_dir,
                                                            std::string_view query, const QueryVector& vector,
                                                            int64_t limit,
                                                            const VectorSearch& search = store_vector_search());

}  // namespace search::repo
