/*
 * Finds a book's chunk rows through a recorded rowid run that is checked in SQL before use, and
 * deletes them within that run or, without one, by book id alone.
 */
#include "search/rowid_range.hpp"

namespace search::repo {

core::Result<std::optional<RowidRange>> book_rowid_range(core::sql::Connection& conn, const std::string& book_id) {
  // The width is compared with the count: 11 to 15 needs chunks = 5. A null bound makes the
  // comparison null, so the row drops out and the result is empty.
  auto st = conn.prepare(
      "SELECT s.chunk_rowid_first, s.chunk_rowid_last FROM search_index_state s "
      "WHERE s.book_id = ?1 AND s.chunk_rowid_last - s.chunk_rowid_first + 1 = s.chunks "
      "AND (s.chunks = 0 OR ("
      "(SELECT f.book_id FROM search_chunks_fts f WHERE f.rowid = s.chunk_rowid_first) = ?1 AND "
      "(SELECT f.book_id FROM search_chunks_fts f WHERE f.rowid = s.chunk_rowid_last) = ?1))");
  if (!st) return core::fail(std::move(st).error());
  st->bind(1, book_id);
  return core::sql::query_one<RowidRange>(*st, [](const core::sql::Statement& row) -> core::Result<RowidRange> {
    return RowidRange{row.get_int64(0), row.get_int64(1)};
  });
}

core::Status delete_book_chunks(core::sql::Connection& conn, const std::string& book_id) {
  auto range = book_rowid_range(conn, book_id);
  if (!range) return core::fail(std::move(range).error());
  // The book id test stays beside the range, so a row of another book inside the run survives.
  auto del = *range ? conn.prepare("DELETE FROM search_chunks_fts WHERE rowid BETWEEN ?2 AND ?3 AND book_id = ?1")
                    : conn.prepare("DELETE FROM search_chunks_fts WHERE book_id = ?1");
  if (!del) return core::fail(std::move(del).error());
  del->bind(1, book_id);
  if (*range) del->bind(2, (*range)->first).bind(3, (*range)->last);
  return del->run();
}

}  // namespace search::repo
