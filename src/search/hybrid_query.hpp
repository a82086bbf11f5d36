#pragma once
// Book and library searches that carry a query vector: lexical hits and the
// vector hits of books with a ready index of the same dimension, merged.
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

// The dimension of the book's ready vector index; none without one.
core::Result<std::optional<int32_t>> ready_vector_dim(core::sql::Connection& conn, const std::string& book_id);

// A vector hit as a search hit of the book, rank = 1 - clamp((score + 1) / 2, 0, 1).
SearchHitDto hit_from_vector(const vector::VectorHitDto& hit, const std::string& book_id, const std::string& title,
                             const std::optional<std::string>& author, const std::string& format);

core::Result<std::vector<SearchHitDto>> hybrid_query_book(core::sql::Connection& conn,
                                                          const std::filesystem::path& vectors_dir,
                                                          const std::string& book_id, std::string_view query,
                                                          const std::vector<float>& vector, int64_t limit,
                                                          const VectorSearch& search = store_vector_search());

core::Result<std::vector<SearchHitDto>> hybrid_query_global(core::sql::Connection& conn,
                                                            const std::filesystem::path& vectors_dir,
                                                            std::string_view query, const std::vector<float>& vector,
                                                            int64_t limit,
                                                            const VectorSearch& search = store_vector_search());

}  // namespace search::repo
