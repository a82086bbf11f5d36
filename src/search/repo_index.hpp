#pragma once
// The per-book full-text index: replacing a book's chunk rows and state row,
// and reading the state back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "search/models.hpp"

namespace search::repo {

// The text stored for a chunk: the chunk text, and when the segmenter finds
// words in it, a line feed and those words joined by single spaces.
core::Result<std::string> stored_chunk_text(const std::string& text);

// Replaces all chunk rows of the book and its state row in one transaction.
// The chunks are segmented before the transaction begins, so the write lock
// is never held while a long book is cut.
core::Result<SearchIndexStateDto> replace_book_index(core::sql::Connection& conn, const std::string& book_id,
                                                     const std::string& format, int32_t index_version,
                                                     const std::vector<SearchChunkInput>& chunks, int64_t now);

core::Result<std::optional<SearchIndexStateDto>> get_index_state(core::sql::Connection& conn,
                                                                 const std::string& book_id);

}  // namespace search::repo
