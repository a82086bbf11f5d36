#pragma once
// The rows of a book's vector index (chunks, id map, state, the book's
// status columns) and the order in which rows and index files change.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "vector/models.hpp"
#include "vector/query.hpp"
#include "vector/repo_delete.hpp"

namespace vector::repo {

// Checks the chunks, builds the index files under a temporary name,
// replaces the book's rows in one transaction and, once that has
// committed, puts the new files in place of the old pair.
core::Result<VectorIndexStateDto> replace_book_index(core::sql::Connection& conn,
                                                     const std::filesystem::path& vectors_dir,
                                                     const VectorReplaceBookIndexArgs& args, int64_t now_ms);
// The same with chunk i's vector given as vectors[i]; the chunks' own
// `vector` members are not read. The staged commit passes views into the one
// buffer it read the vector file into, so the book's floats are not copied
// per chunk before the build copies them into the index.
core::Result<VectorIndexStateDto> replace_book_index(core::sql::Connection& conn,
                                                     const std::filesystem::path& vectors_dir,
                                                     const VectorReplaceBookIndexArgs& args,
                                                     std::span<const std::span<const float>> vectors,
                                                     int64_t now_ms);

// Records a failed commit: the state row says "failed" with the error record,
// the book row "failed" with its progress kept.
core::Status mark_failed(core::sql::Connection& conn, const std::string& book_id,
                         const std::string& embedding_model_id, int32_t dim, const std::string& last_error_json,
                         int64_t now_ms);

core::Result<std::optional<VectorIndexStateDto>> get_index_state(core::sql::Connection& conn,
                                                                 const std::string& book_id);

// {"message": text} as stored in last_error_json.
std::string error_record(const std::string& text);

}  // namespace vector::repo
