// Reading positions: save (with progress and the finish milestone), read,
// and the path of a book's file.
#include "core/ids.hpp"
#include "core/json_text.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"
#include "db/db.hpp"
#include "library/repo.hpp"
#include "milestones/repo.hpp"
#include "reader/commands.hpp"
#include "reader/convert.hpp"
#include "reader/repo.hpp"

namespace reader::commands {

namespace {

// Percentage on the 0 to 100 scale of locator_progress, set below 100 so that a position just
// short of the end, such as 99.6, counts as finished.
constexpr double kFinishedAt = 99.5;

// Builds the JSON stored with the milestone, copying author and title so the event describes the
// book by itself.
std::string finish_meta(const library::models::DbBookRecord& book) {
  core::json::Writer w;
  w.begin_object().key("author").opt_str(book.author).key("bookId").str(book.id).key("title").str(book.title);
  w.end_object();
  return w.take();
}

// The finish check, its milestone and the book update run in one write
// transaction: two saves at once cannot both see the old progress, and a
// failed update leaves no milestone behind.
core::Status update_book_progress(core::sql::Connection& conn, const std::string& book_id,
                                  std::optional<double> progress, int64_t now) {
  // Immediate takes the write lock at the start, so the old progress read below cannot change
  // before the update.
  auto tx = core::sql::Transaction::begin(conn, core::sql::Transaction::Mode::Immediate);
  if (!tx) return core::fail(tx.error());
  // Stays empty unless this save crosses the threshold, and then the update keeps the existing
  // completion time.
  std::optional<int64_t> completed_at;
  if (progress && *progress >= kFinishedAt) {
    auto book = library::repo::get_book(conn, book_id);
    if (!book) return core::fail(book.error());
    // Only a crossing counts: going from 80 to 100 records a milestone, while 100 to 100 does not.
    // An unknown book is skipped without an error.
    if (*book && (*book)->progress < kFinishedAt) {
      // The time is part of the key, so finishing the same book again later gives a different key.
      const std::string dedupe = "finish_book:" + book_id + ":" + std::to_string(now);
      if (auto r = milestones::repo::insert_event(conn, core::new_uuid_v4(), "finish_book", now, dedupe,
                                                  finish_meta(**book));
          !r) {
        return r;
      }
      completed_at = now;
    }
  }
  // A null progress keeps the stored value through COALESCE, so a locator without usable numbers
  // still refreshes last_opened_at. Progress may also go down, which allows a later crossing. If
  // no live book matches, the statement changes nothing, which SQLite does not treat as an error.
  auto stmt = conn.prepare(
      "UPDATE books\n"
      "SET progress = COALESCE(?2, progress),\n"
      "last_opened_at = ?3,\n"
      "updated_at = ?4,\n"
      "completed_at = CASE\n"
      "WHEN ?5 IS NOT NULL THEN ?5\n"
      "ELSE completed_at\n"
      "END\n"
      "WHERE id = ?1 AND deleted_at IS NULL");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, book_id).bind(2, progress).bind(3, now).bind(4, now).bind(5, completed_at);
  if (auto r = stmt->run(); !r) return r;
  return tx->commit();
}

}  // namespace

core::Result<std::optional<models::ReadingPositionDto>> get_reading_position(const AppState& st,
                                                                             const models::GetReadingPositionArgs& a) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  auto rec = repo::get_reading_position(*conn, a.book_id);
  if (!rec) return core::fail(rec.error());
  // No saved row is a normal outcome for a book that has not been opened yet.
  if (!*rec) return std::optional<models::ReadingPositionDto>{};
  auto dto = reading_position_record_to_dto(**rec);
  if (!dto) return core::fail(dto.error());
  return std::optional<models::ReadingPositionDto>(std::move(*dto));
}

core::Status set_reading_position(const AppState& st, const models::SetReadingPositionArgs& a) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  // One timestamp serves the position row, the book row and any milestone, so they agree exactly.
  const int64_t now = db::now_ms();
  const auto& pos = a.position;
  // The locator is stored as compact text, which reading_position_record_to_dto parses again on
  // the way out.
  const std::string locator_json = core::json::compact(pos.locator);
  auto stmt = conn->prepare(
      "INSERT INTO reading_positions (book_id, locator_json, updated_at)\n"
      "VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(book_id) DO UPDATE SET locator_json = excluded.locator_json, updated_at = excluded.updated_at");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, pos.book_id).bind(2, locator_json).bind(3, now);
  if (auto r = stmt->run(); !r) return r;
  // Runs after the position is stored, and its status becomes the result of the whole command.
  return update_book_progress(*conn, pos.book_id, locator_progress(pos.locator), now);
}

core::Result<std::string> get_book_file_path(const AppState& st, const models::GetBookFilePathArgs& a) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  auto rel = repo::get_book_rel_path(*conn, a.book_id);
  if (!rel) return core::fail(rel.error());
  // The lookup also skips soft-deleted books, so they end up here as well.
  if (!*rel) return core::fail("book not found");
  // The table holds a path relative to the library directory. The joined path is converted to
  // UTF-8 because the reply is written as a JSON string.
  return core::text::lossy_utf8((st.library_dir / **rel).string());
}

}  // namespace reader::commands
