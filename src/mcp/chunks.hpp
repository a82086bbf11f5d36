#pragma once
// A book's stored text chunks (the rows of `vector_chunks`) by page range or
// by chapter, as the book text tools of both servers read them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace mcp {

struct ChunkRow {
  std::optional<std::string> chapter_key;
  std::optional<std::string> chapter_title;
  std::optional<std::string> cfi;
  std::optional<int64_t> page;
  std::string text;
};

core::Result<std::vector<ChunkRow>> query_chunks_by_page(core::sql::Connection& conn, const std::string& book_id,
                                                         int64_t start_page, int64_t end_page, int64_t limit);
core::Result<std::vector<ChunkRow>> query_chunks_by_chapter(core::sql::Connection& conn, const std::string& book_id,
                                                            const std::string& chapter_key, int64_t limit);

}  // namespace mcp
