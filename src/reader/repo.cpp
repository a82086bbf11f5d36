/*
 * Holds the read queries of the reader. Each function prepares a statement on the caller's
 * connection, binds its key if it has one, and passes the rows to a small function that turns one
 * row into a record. Those functions read columns by position, so the order of a SELECT list and
 * the indexes in its row function must change together. Lookups of a single row give an empty
 * optional when nothing matches, which keeps absence apart from a database error.
 */
#include "reader/repo.hpp"

#include "core/sql_column.hpp"

namespace reader::repo {

namespace row = core::sql_column;
using core::sql::Statement;

namespace {

// Shared by list_annotations and get_annotation, whose SELECT lists must name the same fourteen
// columns in the same order. A column added in the middle shifts every index after it, in both
// variants of the list query as well.
core::Result<models::DbAnnotationRecord> read_annotation(const Statement& s) {
  const row::Reader c(s);
  models::DbAnnotationRecord a;
  // Column indexes start at 0, while bind parameters start at 1. The first column that cannot be
  // read ends the function, so a partly filled record is never returned.
  if (auto r = c.text(0, a.id); !r) return core::fail(r.error());
  if (auto r = c.text(1, a.book_id); !r) return core::fail(r.error());
  if (auto r = c.text(2, a.type); !r) return core::fail(r.error());
  if (auto r = c.text(3, a.range_start_json); !r) return core::fail(r.error());
  if (auto r = c.text(4, a.range_end_json); !r) return core::fail(r.error());
  if (auto r = c.i64(5, a.color_slot); !r) return core::fail(r.error());
  if (auto r = c.text(6, a.style_kind); !r) return core::fail(r.error());
  // Kept as an integer here; the conversion to bool happens in annotation_record_to_dto.
  if (auto r = c.i64(7, a.text_color_enabled); !r) return core::fail(r.error());
  // The opt_ readers are used for the columns whose record members are optional, so a missing note
  // stays distinct from an empty one.
  if (auto r = c.opt_text(8, a.note_text); !r) return core::fail(r.error());
  if (auto r = c.opt_text(9, a.excerpt); !r) return core::fail(r.error());
  if (auto r = c.opt_text(10, a.chapter_key); !r) return core::fail(r.error());
  if (auto r = c.i64(11, a.created_at); !r) return core::fail(r.error());
  if (auto r = c.i64(12, a.updated_at); !r) return core::fail(r.error());
  // Index 13 is the last of the fourteen columns.
  if (auto r = c.opt_i64(13, a.deleted_at); !r) return core::fail(r.error());
  return a;
}

// Leaves the locator as text, so malformed JSON shows up in the later conversion and not as a read
// error here.
core::Result<models::DbReadingPositionRecord> read_position(const Statement& s) {
  const row::Reader c(s);
  models::DbReadingPositionRecord p;
  if (auto r = c.text(0, p.book_id); !r) return core::fail(r.error());
  if (auto r = c.text(1, p.locator_json); !r) return core::fail(r.error());
  if (auto r = c.i64(2, p.updated_at); !r) return core::fail(r.error());
  return p;
}

// Fills the reply record directly, with indexes that follow the SELECT in list_palette.
core::Result<models::HighlightPaletteSlotDto> read_palette_slot(const Statement& s) {
  const row::Reader c(s);
  models::HighlightPaletteSlotDto d;
  if (auto r = c.i64(0, d.slot); !r) return core::fail(r.error());
  if (auto r = c.text(1, d.highlight_bg_hex8); !r) return core::fail(r.error());
  if (auto r = c.text(2, d.underline_hex6); !r) return core::fail(r.error());
  if (auto r = c.i64(3, d.updated_at); !r) return core::fail(r.error());
  return d;
}

}  // namespace

// Newest change first, so an edit that sets updated_at moves an annotation to the front. Rows with
// equal times have no defined order between them.
core::Result<std::vector<models::DbAnnotationRecord>> list_annotations(Connection& conn, const std::string& book_id,
                                                                       bool include_deleted) {
  // The two texts differ only in the deleted_at condition; both bind the book id as ?1, so the
  // code below serves either.
  auto stmt = conn.prepare(
      include_deleted
          ? "SELECT id, book_id, type, range_start_json, range_end_json, color_slot, style_kind, "
            "text_color_enabled, note_text, excerpt, chapter_key, created_at, updated_at, deleted_at\n"
            "FROM annotations\n"
            "WHERE book_id = ?1\n"
            "ORDER BY updated_at DESC"
          : "SELECT id, book_id, type, range_start_json, range_end_json, color_slot, style_kind, "
            "text_color_enabled, note_text, excerpt, chapter_key, created_at, updated_at, deleted_at\n"
            "FROM annotations\n"
            "WHERE book_id = ?1 AND deleted_at IS NULL\n"
            "ORDER BY updated_at DESC");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, book_id);
  return core::sql::collect<models::DbAnnotationRecord>(*stmt, read_annotation);
}

// Does not filter on deleted_at, so a soft-deleted annotation is returned too and the caller has
// to check the field if that matters.
core::Result<std::optional<models::DbAnnotationRecord>> get_annotation(Connection& conn, const std::string& id) {
  auto stmt = conn.prepare(
      "SELECT id, book_id, type, range_start_json, range_end_json, color_slot, style_kind, "
      "text_color_enabled, note_text, excerpt, chapter_key, created_at, updated_at, deleted_at\n"
      "FROM annotations\n"
      "WHERE id = ?1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, id);
  return core::sql::query_one<models::DbAnnotationRecord>(*stmt, read_annotation);
}

// Reads the row that set_reading_position upserts, without checking that the book still exists or
// is live.
core::Result<std::optional<models::DbReadingPositionRecord>> get_reading_position(Connection& conn,
                                                                                  const std::string& book_id) {
  auto stmt = conn.prepare("SELECT book_id, locator_json, updated_at FROM reading_positions WHERE book_id = ?1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, book_id);
  return core::sql::query_one<models::DbReadingPositionRecord>(*stmt, read_position);
}

// Soft-deleted books give an empty result just like unknown ids, so a caller cannot tell the two
// apart.
core::Result<std::optional<std::string>> get_book_rel_path(Connection& conn, const std::string& book_id) {
  auto stmt = conn.prepare("SELECT rel_path FROM books WHERE id = ?1 AND deleted_at IS NULL LIMIT 1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, book_id);
  // A single column needs no record type, so the row function is written in place.
  return core::sql::query_one<std::string>(*stmt, [](const Statement& s) { return row::text(s, 0); });
}

// Sorting by slot keeps the order steady however often the slots are rewritten.
core::Result<std::vector<models::HighlightPaletteSlotDto>> list_palette(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT slot, highlight_bg_hex8, underline_hex6, updated_at FROM highlight_palette ORDER BY slot ASC");
  if (!stmt) return core::fail(stmt.error());
  return core::sql::collect<models::HighlightPaletteSlotDto>(*stmt, read_palette_slot);
}

}  // namespace reader::repo
