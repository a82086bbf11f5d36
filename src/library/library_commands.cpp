// Listing, metadata edits, progress reset and deletion of books.
#include <iostream>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "db/db.hpp"
#include "library/commands.hpp"
#include "library/files.hpp"
#include "library/pdf_metadata.hpp"
#include "library/repo.hpp"
#include "search/rowid_range.hpp"
#include "vector/repo_delete.hpp"

namespace library::commands {

namespace {

// Counted in bytes, not characters: a title of three-byte UTF-8 characters keeps at most 100 of
// them.
constexpr size_t kMaxTitleBytes = 300;

// Runs one statement bound to the book id (and optionally a time).
core::Status run_for_book(core::sql::Connection& conn, const char* sql, const std::string& id,
                          std::optional<int64_t> time = std::nullopt) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, id);
  // SQL text that uses ?2 must be given a time here, and text without it must not be.
  if (time) stmt->bind(2, *time);
  return stmt->run();
}

void report(const std::string& line) { std::cerr << line << '\n'; }

}  // namespace

// True when the stored metadata is absent, does not parse, has no cover, or names a cover source
// other than the two below. A cover marked "page0-rendered-thumbnail" therefore stays as it is.
bool pdf_cover_needs_refresh(const std::optional<std::string>& metadata) {
  if (!metadata) return true;
  auto md = pdf::PdfMetadata::from_json(*metadata);
  if (!md || !md->cover) return true;
  return md->cover->source != "page0-rendered-thumbnail" && md->cover->source != "page0-quicklook-thumbnail";
}

// Builds the whole list in memory; library_write_books produces the same kind of records one row
// at a time.
core::Result<std::vector<models::BookRecord>> library_list_books(const core::AppState& st) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  auto rows = repo::list_books(*conn);
  if (!rows) return core::fail(rows.error());
  std::vector<models::BookRecord> out;
  out.reserve(rows->size());
  for (auto& r : *rows) out.push_back(to_book_record(st.library_dir, std::move(r)));
  return out;
}

// Writes each row as it is read, so the full list is never held as records. When listing fails
// partway, the array in `w` stays open, and the caller must not use that output as complete JSON.
core::Status library_write_books(const core::AppState& st, core::json::Writer& w) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  w.begin_array();
  auto listed = repo::for_each_book(*conn, [&](models::DbBookRecord&& row) -> core::Status {
    to_book_record(st.library_dir, std::move(row)).write(w);
    return {};
  });
  if (!listed) return core::fail(listed.error());
  w.end_array();
  return {};
}

// Replaces both title and author, then reads the row back so that the reply also carries the
// columns the update did not touch.
core::Result<models::BookRecord> library_update_book_metadata(const core::AppState& st, const std::string& book_id,
                                                              const std::string& title,
                                                              const std::optional<std::string>& author) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  std::string_view t = core::text::trim_white_space(title);
  if (t.empty()) return core::fail("title_required");
  // Cut after trimming, so leading blanks do not use up the limit.
  const std::string stored_title(core::text::utf8_prefix(t, kMaxTitleBytes));
  std::optional<std::string> stored_author;
  // A missing author and a blank one both leave stored_author empty, and the update sets the
  // column either way. A caller that wants to keep the present author has to pass it again.
  if (author) {
    std::string_view a = core::text::trim_white_space(*author);
    if (!a.empty()) stored_author = std::string(a);
  }
  const int64_t now = db::now_ms();
  auto stmt = conn->prepare(
      "UPDATE books\n"
      "SET title = ?2,\n"
      "    author = ?3,\n"
      "    updated_at = ?4\n"
      "WHERE id = ?1 AND deleted_at IS NULL");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, book_id).bind(2, stored_title).bind(3, stored_author).bind(4, now);
  // An update that matches no row still succeeds in SQL, so an unknown id is noticed only by the
  // read below.
  if (auto r = stmt->run(); !r) return core::fail(r.error());
  auto book = repo::get_book(*conn, book_id);
  if (!book) return core::fail(book.error());
  if (!*book) return core::fail("book_not_found");
  return to_book_record(st.library_dir, **book);
}

// The books row decides the result. Once it is reset, a failure to clear the reading position is
// reported on stderr and the call still succeeds.
core::Status library_reset_book_progress(const core::AppState& st, const std::string& book_id) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  const int64_t now = db::now_ms();
  auto reset = run_for_book(*conn,
                            "UPDATE books\n"
                            "SET progress = 0,\n"
                            "    last_opened_at = NULL,\n"
                            "    updated_at = ?2,\n"
                            "    completed_at = NULL\n"
                            "WHERE id = ?1 AND deleted_at IS NULL",
                            book_id, now);
  if (!reset) return core::fail(reset.error());
  if (auto r = run_for_book(*conn, "DELETE FROM reading_positions WHERE book_id = ?1", book_id); !r) {
    report("Failed to clear reading position for " + book_id + ": " + r.error());
  }
  return {};
}

namespace {

// The book's chunk rows and index state, in one transaction so that a
// concurrent re-index cannot move the rows between reading their range and
// deleting them.
core::Status delete_search_index(core::sql::Connection& conn, const std::string& book_id) {
  // Immediate takes the write lock at the start instead of at the first write, so the rows are
  // already held still while their range is read.
  auto tx = core::sql::Transaction::begin(conn, core::sql::Transaction::Mode::Immediate);
  if (!tx) return core::fail(std::move(tx).error());
  if (auto r = search::repo::delete_book_chunks(conn, book_id); !r) return core::fail(r.error());
  if (auto r = run_for_book(conn, "DELETE FROM search_index_state WHERE book_id = ?1", book_id); !r)
    return core::fail(r.error());
  // Both deletes take effect together here; an error above returns before the commit.
  return tx->commit();
}

}  // namespace

// Marks the book deleted, removes the rows that depend on it, then the books row, the vector index
// and last the folder. Only a failure to open the database or to set the mark fails the call;
// later failures let the remaining steps go on.
core::Status library_delete_book(const core::AppState& st, const std::string& book_id) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  const int64_t now = db::now_ms();
  // The mark comes first, so if the final row delete fails, the row still counts as deleted for
  // statements that ask for deleted_at IS NULL. An id with no row passes too, and the clean-up
  // below still runs for it.
  if (auto r = run_for_book(*conn, "UPDATE books\nSET deleted_at = ?2, updated_at = ?2\nWHERE id = ?1", book_id, now); !r)
    return core::fail(r.error());

  if (auto r = run_for_book(*conn, "DELETE FROM annotations WHERE book_id = ?1", book_id); !r) {
    report("Failed to delete reader data for " + book_id + ": " + r.error());
  }
  if (auto r = run_for_book(*conn, "DELETE FROM reading_positions WHERE book_id = ?1", book_id); !r) {
    report("Failed to delete reading position for " + book_id + ": " + r.error());
  }
  auto search = delete_search_index(*conn, book_id);
  if (!search) report("Failed to delete search index for " + book_id + ": " + search.error());
  if (auto r = run_for_book(*conn, "DELETE FROM books WHERE id = ?1", book_id); !r) {
    report("Failed to hard delete book " + book_id + ": " + r.error());
  }

  // Files are named by the id only when it is one plain path component.
  if (!core::is_plain_component(book_id)) return {};
  // The vector index goes through its own connection. Its outcome is dropped on purpose of the
  // cast, and the folder is removed either way.
  if (auto second = db::open_connection(st.db_path)) {
    (void)vector::repo::delete_book_index(*second, st.vectors_dir, book_id, now);
  }
  // remove_all deletes whatever this path names, so the component check above has to stay ahead of
  // it: an id of ".." would make it the parent of books_dir.
  const fs::path dir = st.books_dir / book_id;
  std::error_code ec;
  fs::remove_all(dir, ec);
  // A folder that is already gone counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    report("Failed to remove book directory " + core::text::lossy_utf8(dir.string()) + ": " + ec.message());
  }
  return {};
}

}  // namespace library::commands
