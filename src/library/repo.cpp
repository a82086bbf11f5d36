/*
 * Reads and writes book rows in the database. The queries filter out rows whose deleted_at is set,
 * so a deleted book looks the same as one that never existed. The queries returning full records
 * select the same 17 columns in the same order, because read_row picks them up by position. Errors
 * from preparing, stepping or reading a row are handed back to the caller, and no state is kept
 * between calls.
 */
#include "library/repo.hpp"

#include "core/sql_column.hpp"

namespace library::repo {

namespace {

namespace col = core::sql_column;

// The column order is a contract with read_row: a column added or moved here must change there,
// and in the other two full-record queries, in the same step.
constexpr const char* kListSql =
    "SELECT id, title, author, metadata, format, rel_path, cover_rel_path, size, created_at, updated_at, "
    "last_opened_at, progress, completed_at, deleted_at,\n"
    "vector_index_status, vector_index_progress, vector_index_updated_at\n"
    "FROM books\n"
    "WHERE deleted_at IS NULL\n"
    "ORDER BY created_at DESC";

// Library recency: last opened, else last changed, newest first; books of
// equal recency newest import first. An index of db::init serves the order.
constexpr const char* kRecencySql =
    "SELECT id, title, author, metadata, format, rel_path, cover_rel_path, size, created_at, updated_at, "
    "last_opened_at, progress, completed_at, deleted_at,\n"
    "vector_index_status, vector_index_progress, vector_index_updated_at\n"
    "FROM books\n"
    "WHERE deleted_at IS NULL\n"
    "ORDER BY COALESCE(last_opened_at, updated_at) DESC, created_at DESC\n"
    "LIMIT ?1 OFFSET ?2";

// Carries the live-row filter as well as the id, so a deleted book is not found by its id.
constexpr const char* kGetSql =
    "SELECT id, title, author, metadata, format, rel_path, cover_rel_path, size, created_at, updated_at, "
    "last_opened_at, progress, completed_at, deleted_at,\n"
    "vector_index_status, vector_index_progress, vector_index_updated_at\n"
    "FROM books\n"
    "WHERE id = ?1 AND deleted_at IS NULL\n"
    "LIMIT 1";

// Indices are zero-based positions in the select lists above. The first column that cannot be read
// fails the whole row.
core::Result<models::DbBookRecord> read_row(const core::sql::Statement& s) {
  const col::Reader c(s);
  models::DbBookRecord b;
  if (auto r = c.text(0, b.id); !r) return core::fail(r.error());
  if (auto r = c.text(1, b.title); !r) return core::fail(r.error());
  if (auto r = c.opt_text(2, b.author); !r) return core::fail(r.error());
  if (auto r = c.opt_text(3, b.metadata); !r) return core::fail(r.error());
  auto format = col::text(s, 4);
  // A column that cannot be read as text still fails the row; the fallback below covers only names
  // that from_extension does not know.
  if (!format) return core::fail(format.error());
  // An unknown or damaged format reads as EPUB rather than dropping the row.
  b.format = models::BookFormat::from_extension(*format).value_or(models::BookFormat::Epub);
  if (auto r = c.text(5, b.rel_path); !r) return core::fail(r.error());
  if (auto r = c.opt_text(6, b.cover_rel_path); !r) return core::fail(r.error());
  if (auto r = c.i64(7, b.size); !r) return core::fail(r.error());
  if (auto r = c.i64(8, b.created_at); !r) return core::fail(r.error());
  if (auto r = c.i64(9, b.updated_at); !r) return core::fail(r.error());
  if (auto r = c.opt_i64(10, b.last_opened_at); !r) return core::fail(r.error());
  if (auto r = c.f64(11, b.progress); !r) return core::fail(r.error());
  if (auto r = c.opt_i64(12, b.completed_at); !r) return core::fail(r.error());
  if (auto r = c.opt_i64(13, b.deleted_at); !r) return core::fail(r.error());
  if (auto r = c.opt_text(14, b.vector_index_status); !r) return core::fail(r.error());
  if (auto r = c.opt_i64(15, b.vector_index_progress); !r) return core::fail(r.error());
  if (auto r = c.opt_i64(16, b.vector_index_updated_at); !r) return core::fail(r.error());
  return b;
}

}  // namespace

// Hands over one record at a time, so a large library need not be held in memory as list_books
// does. A failed read and a failed visit both come back as the status of the row callback.
core::Status for_each_book(Connection& conn, const std::function<core::Status(models::DbBookRecord&&)>& visit) {
  auto stmt = conn.prepare(kListSql);
  if (!stmt) return core::fail(stmt.error());
  return core::sql::for_each_row(*stmt, [&visit](const core::sql::Statement& s) -> core::Status {
    auto row = read_row(s);
    if (!row) return core::fail(row.error());
    return visit(std::move(*row));
  });
}

core::Result<std::vector<models::DbBookRecord>> list_books(Connection& conn) {
  auto stmt = conn.prepare(kListSql);
  if (!stmt) return core::fail(stmt.error());
  return core::sql::collect<models::DbBookRecord>(*stmt, read_row);
}

// A limit of 20 with offset 40 gives the 41st to 60th book. The offset counts rows in the order at
// the time of the call, so opening a book between two calls moves it to the front and can make a
// book appear on both pages.
core::Result<std::vector<models::DbBookRecord>> list_books_by_recency(Connection& conn, std::optional<int64_t> limit,
                                                                     int64_t offset) {
  auto stmt = conn.prepare(kRecencySql);
  if (!stmt) return core::fail(stmt.error());
  // A negative limit is no limit to the engine.
  stmt->bind(1, limit.value_or(-1)).bind(2, offset);
  return core::sql::collect<models::DbBookRecord>(*stmt, read_row);
}

// Uses the same filter as the lists, so the count matches the number of books they return when
// unlimited.
core::Result<int64_t> count_books(Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM books WHERE deleted_at IS NULL");
  if (!stmt) return core::fail(stmt.error());
  auto count = core::sql::query_one<int64_t>(*stmt, [](const core::sql::Statement& s) { return col::i64(s, 0); });
  if (!count) return core::fail(count.error());
  // COUNT(*) yields a row even for an empty table; the 0 only covers the empty optional that
  // query_one can return.
  return count->value_or(0);
}

// Has three outcomes: an error, an empty optional when no live row has this id, or the record.
core::Result<std::optional<models::DbBookRecord>> get_book(Connection& conn, const std::string& id) {
  auto stmt = conn.prepare(kGetSql);
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, id);
  return core::sql::query_one<models::DbBookRecord>(*stmt, read_row);
}

// Selects a constant, since only the presence of a row matters: the answer is whether the first
// step produced one.
core::Result<bool> book_exists(Connection& conn, const std::string& id) {
  auto stmt = conn.prepare("SELECT 1 FROM books WHERE id = ?1 AND deleted_at IS NULL LIMIT 1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, id);
  return stmt->step();
}

// Inserts a book, or refreshes the row that already has its id. On conflict created_at,
// last_opened_at, progress, completed_at and the vector index columns keep their stored values: a
// row at progress 0.4 stays there even if `b` carries 0. Clearing deleted_at brings a deleted book
// back, so b.deleted_at counts only for a new row.
core::Status upsert_book(Connection& conn, const models::DbBookRecord& b) {
  auto stmt = conn.prepare(
      "INSERT INTO books (id, title, author, metadata, format, rel_path, cover_rel_path, size, created_at, "
      "updated_at, last_opened_at, progress, completed_at, deleted_at, vector_index_status, "
      "vector_index_progress, vector_index_updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)\n"
      "ON CONFLICT(id) DO UPDATE SET\n"
      "title = excluded.title,\n"
      "author = excluded.author,\n"
      "metadata = excluded.metadata,\n"
      "format = excluded.format,\n"
      "rel_path = excluded.rel_path,\n"
      "cover_rel_path = excluded.cover_rel_path,\n"
      "size = excluded.size,\n"
      "updated_at = excluded.updated_at,\n"
      "deleted_at = NULL");
  if (!stmt) return core::fail(stmt.error());
  // Parameters are numbered from 1 in the order of the column list, one higher than read_row's
  // indices: progress is parameter 12 here and column 11 there.
  stmt->bind(1, b.id).bind(2, b.title).bind(3, b.author).bind(4, b.metadata).bind(5, b.format.as_str());
  stmt->bind(6, b.rel_path).bind(7, b.cover_rel_path).bind(8, b.size).bind(9, b.created_at);
  stmt->bind(10, b.updated_at).bind(11, b.last_opened_at).bind(12, b.progress).bind(13, b.completed_at);
  stmt->bind(14, b.deleted_at).bind(15, b.vector_index_status).bind(16, b.vector_index_progress);
  stmt->bind(17, b.vector_index_updated_at);
  return stmt->run();
}

}  // namespace library::repo
