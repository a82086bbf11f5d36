/*
 * Deletes a book's index in two stages: rows and status columns in one transaction, then the
 * files. An error in the first stage returns before a file is touched, while a file that cannot be
 * removed does not fail the call.
 */
#include "vector/repo_delete.hpp"

#include "core/ids.hpp"
#include "vector/hnsw/hnsw.hpp"

namespace vector::repo {

core::Status delete_book_index(core::sql::Connection& conn, const std::filesystem::path& vectors_dir,
                               const std::string& book_id, int64_t now_ms) {
  {
    auto tx = core::sql::Transaction::begin(conn);
    if (!tx) return core::fail(tx.error());
    // A book without index rows passes through as well, since a DELETE that matches nothing
    // succeeds.
    for (const char* sql : {"DELETE FROM vector_id_map WHERE book_id = ?1",
                            "DELETE FROM vector_chunks WHERE book_id = ?1",
                            "DELETE FROM vector_index_state WHERE book_id = ?1"}) {
      auto stmt = conn.prepare(sql);
      if (!stmt) return core::fail(stmt.error());
      stmt->bind(1, book_id);
      if (auto r = stmt->run(); !r) return core::fail(r.error());
    }
    auto upd = conn.prepare(
        "UPDATE books SET vector_index_status = 'not_started', vector_index_progress = 0, "
        "vector_index_updated_at = ?2 WHERE id = ?1");
    if (!upd) return core::fail(upd.error());
    upd->bind(1, book_id).bind(2, now_ms);
    if (auto r = upd->run(); !r) return core::fail(r.error());
    if (auto r = tx->commit(); !r) return core::fail(r.error());
  }
  // A book id names files only when it is one plain component.
  if (!core::is_plain_component(book_id)) return {};
  // An absent file is skipped and a removal error is dropped, because the rows that refer to the
  // files are already gone.
  for (const char* suffix : {".hnsw.graph", ".hnsw.data"}) {
    std::error_code ec;
    auto p = vectors_dir / (book_id + suffix);
    if (std::filesystem::exists(p, ec)) std::filesystem::remove(p, ec);
  }
  hnsw::remove_stale_temporaries(vectors_dir, book_id);
  return {};
}

}  // namespace vector::repo
