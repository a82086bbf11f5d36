#include "mcp/chunks.hpp"

#include "core/sql_column.hpp"

namespace mcp {

namespace {

core::Result<ChunkRow> read_chunk(const core::sql::Statement& st) {
  const core::sql_column::Reader c(st);
  ChunkRow row;
  if (auto r = c.opt_text(0, row.chapter_key); !r) return core::fail(r.error());
  if (auto r = c.opt_text(1, row.chapter_title); !r) return core::fail(r.error());
  if (auto r = c.opt_text(2, row.cfi); !r) return core::fail(r.error());
  if (auto r = c.opt_i64(3, row.page); !r) return core::fail(r.error());
  if (auto r = c.text(4, row.text); !r) return core::fail(r.error());
  return row;
}

}  // namespace

core::Result<std::vector<ChunkRow>> query_chunks_by_page(core::sql::Connection& conn, const std::string& book_id,
                                                         int64_t start_page, int64_t end_page, int64_t limit) {
  auto st = conn.prepare(
      "SELECT chapter_key, chapter_title, cfi, page, text\n"
      "FROM vector_chunks\n"
      "WHERE book_id = ?1 AND page IS NOT NULL AND page >= ?2 AND page <= ?3\n"
      "ORDER BY page ASC, cfi ASC, rowid ASC\n"
      "LIMIT ?4");
  if (!st) return core::fail(st.error());
  st->bind(1, book_id).bind(2, start_page).bind(3, end_page).bind(4, limit);
  return core::sql::collect<ChunkRow>(*st, read_chunk);
}

core::Result<std::vector<ChunkRow>> query_chunks_by_chapter(core::sql::Connection& conn, const std::string& book_id,
                                                            const std::string& chapter_key, int64_t limit) {
  auto st = conn.prepare(
      "SELECT chapter_key, chapter_title, cfi, page, text\n"
      "FROM vector_chunks\n"
      "WHERE book_id = ?1 AND chapter_key = ?2\n"
      "ORDER BY (page IS NULL), page ASC, cfi ASC, rowid ASC\n"
      "LIMIT ?3");
  if (!st) return core::fail(st.error());
  st->bind(1, book_id).bind(2, chapter_key).bind(3, limit);
  return core::sql::collect<ChunkRow>(*st, read_chunk);
}

}  // namespace mcp
