#pragma once
// The vector search of one book: the nearest points of the book's index
// files mapped through its rows to chunks. Shared by the vector command,
// the hybrid ranking and both tool servers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "vector/models.hpp"

namespace vector::repo {

// Returns up to `k` hits, highest score first. The query's length must equal
// the dimension of the book's index; a different length is the error
// "dim_mismatch" (callers compare with the recorded dim first). A book
// without index files fails with "Index file not found"; an id-map row
// missing for a hit fails with "Query returned no rows". With a chapter key,
// hits outside that chapter are dropped after the search.
core::Result<std::vector<VectorHitDto>> query_book(core::sql::Connection& conn,
                                                   const std::filesystem::path& vectors_dir,
                                                   const std::string& book_id,
                                                   const std::vector<float>& query, uint64_t k,
                                                   const std::optional<std::string>& chapter_key);

}  // namespace vector::repo
