#include "mcp/chunks.hpp"

#include "core/sql_column.hpp"

namespace mcp {

namespace {

core::Result<std::vector<ChunkRow>> collect(core::sql::Statement& st) {
  std::vector<ChunkRow> rows;
  for (;;) {
    auto more = st.step();
    if (!more) return core::fail(more.error());
    if (!*more) break;
    core::sql_column::Reader r(st);
    ChunkRow row;
    if (auto rs = r.opt_text(0, row.chapter_key); !rs) return core::fail(rs.error());
    if (auto rs = r.opt_text(1, row.chapter_title); !rs) return core::fail(rs.error());
    if (auto rs = r.opt_text(2, row.cfi); !rs) return core::fail(rs.error());
    if (auto rs = r.opt_i64(3, row.page); !rs) return core::fail(rs.error());
    if (auto rs = r.text(4, row.text); !rs) return core::fail(rs.error());
    rows.push_back(std::move(row));
  }
  return rows;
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
  return collect(*st);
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
  return collect(*st);
}

}  // namespace mcp
