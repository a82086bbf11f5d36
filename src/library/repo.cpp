#include "library/repo.hpp"

#include "core/sql_column.hpp"

namespace library::repo {

namespace {

namespace col = core::sql_column;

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

constexpr const char* kGetSql =
    "SELECT id, title, author, metadata, format, rel_path, cover_rel_path, size, created_at, updated_at, "
    "last_opened_at, progress, completed_at, deleted_at,\n"
    "vector_index_status, vector_index_progress, vector_index_updated_at\n"
    "FROM books\n"
    "WHERE id = ?1 AND deleted_at IS NULL\n"
    "LIMIT 1";

core::Result<models::DbBookRecord> read_row(const core::sql::Statement& s) {
  models::DbBookRecord b;
  ZINTH_TRY_ASSIGN(b.id, col::text(s, 0));
  ZINTH_TRY_ASSIGN(b.title, col::text(s, 1));
  ZINTH_TRY_ASSIGN(b.author, col::opt_text(s, 2));
  ZINTH_TRY_ASSIGN(b.metadata, col::opt_text(s, 3));
  std::string format;
  ZINTH_TRY_ASSIGN(format, col::text(s, 4));
  // An unknown or damaged format reads as EPUB rather than dropping the row.
  b.format = models::BookFormat::from_extension(format).value_or(models::BookFormat::Epub);
  ZINTH_TRY_ASSIGN(b.rel_path, col::text(s, 5));
  ZINTH_TRY_ASSIGN(b.cover_rel_path, col::opt_text(s, 6));
  ZINTH_TRY_ASSIGN(b.size, col::i64(s, 7));
  ZINTH_TRY_ASSIGN(b.created_at, col::i64(s, 8));
  ZINTH_TRY_ASSIGN(b.updated_at, col::i64(s, 9));
  ZINTH_TRY_ASSIGN(b.last_opened_at, col::opt_i64(s, 10));
  ZINTH_TRY_ASSIGN(b.progress, col::f64(s, 11));
  ZINTH_TRY_ASSIGN(b.completed_at, col::opt_i64(s, 12));
  ZINTH_TRY_ASSIGN(b.deleted_at, col::opt_i64(s, 13));
  ZINTH_TRY_ASSIGN(b.vector_index_status, col::opt_text(s, 14));
  ZINTH_TRY_ASSIGN(b.vector_index_progress, col::opt_i64(s, 15));
  ZINTH_TRY_ASSIGN(b.vector_index_updated_at, col::opt_i64(s, 16));
  return b;
}

core::Status visit_rows(core::sql::Statement& stmt,
                        const std::function<core::Status(models::DbBookRecord&&)>& visit) {
  while (true) {
    auto has = stmt.step();
    if (!has) return core::fail(has.error());
    if (!*has) return {};
    auto row = read_row(stmt);
    if (!row) return core::fail(row.error());
    if (auto r = visit(std::move(*row)); !r) return core::fail(r.error());
  }
}

}  // namespace

core::Status for_each_book(Connection& conn, const std::function<core::Status(models::DbBookRecord&&)>& visit) {
  auto stmt = conn.prepare(kListSql);
  if (!stmt) return core::fail(stmt.error());
  return visit_rows(*stmt, visit);
}

core::Result<std::vector<models::DbBookRecord>> list_books(Connection& conn) {
  std::vector<models::DbBookRecord> out;
  auto walked = for_each_book(conn, [&out](models::DbBookRecord&& row) -> core::Status {
    out.push_back(std::move(row));
    return {};
  });
  if (!walked) return core::fail(walked.error());
  return out;
}

core::Result<std::vector<models::DbBookRecord>> list_books_by_recency(Connection& conn, std::optional<int64_t> limit,
                                                                     int64_t offset) {
  auto stmt = conn.prepare(kRecencySql);
  if (!stmt) return core::fail(stmt.error());
  // A negative limit is no limit to the engine.
  stmt->bind(1, limit.value_or(-1)).bind(2, offset);
  std::vector<models::DbBookRecord> out;
  auto walked = visit_rows(*stmt, [&out](models::DbBookRecord&& row) -> core::Status {
    out.push_back(std::move(row));
    return {};
  });
  if (!walked) return core::fail(walked.error());
  return out;
}

core::Result<int64_t> count_books(Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM books WHERE deleted_at IS NULL");
  if (!stmt) return core::fail(stmt.error());
  auto has = stmt->step();
  if (!has) return core::fail(has.error());
  return *has ? stmt->get_int64(0) : 0;
}

core::Result<std::optional<models::DbBookRecord>> get_book(Connection& conn, const std::string& id) {
  auto stmt = conn.prepare(kGetSql);
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, id);
  auto has = stmt->step();
  if (!has) return core::fail(has.error());
  if (!*has) return std::optional<models::DbBookRecord>{};
  auto row = read_row(*stmt);
  if (!row) return core::fail(row.error());
  return std::optional<models::DbBookRecord>(std::move(*row));
}

core::Result<bool> book_exists(Connection& conn, const std::string& id) {
  auto stmt = conn.prepare("SELECT 1 FROM books WHERE id = ?1 AND deleted_at IS NULL LIMIT 1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, id);
  return stmt->step();
}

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
  stmt->bind(1, b.id).bind(2, b.title).bind(3, b.author).bind(4, b.metadata).bind(5, b.format.as_str());
  stmt->bind(6, b.rel_path).bind(7, b.cover_rel_path).bind(8, b.size).bind(9, b.created_at);
  stmt->bind(10, b.updated_at).bind(11, b.last_opened_at).bind(12, b.progress).bind(13, b.completed_at);
  stmt->bind(14, b.deleted_at).bind(15, b.vector_index_status).bind(16, b.vector_index_progress);
  stmt->bind(17, b.vector_index_updated_at);
  return stmt->run();
}

}  // namespace library::repo
