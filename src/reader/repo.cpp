#include "reader/repo.hpp"

#include "core/sql_column.hpp"

namespace reader::repo {

namespace row = core::sql_column;

namespace {

core::Result<models::DbAnnotationRecord> read_annotation(const core::sql::Statement& s) {
  models::DbAnnotationRecord a;
  ZINTH_TRY_ASSIGN(a.id, row::text(s, 0));
  ZINTH_TRY_ASSIGN(a.book_id, row::text(s, 1));
  ZINTH_TRY_ASSIGN(a.type, row::text(s, 2));
  ZINTH_TRY_ASSIGN(a.range_start_json, row::text(s, 3));
  ZINTH_TRY_ASSIGN(a.range_end_json, row::text(s, 4));
  ZINTH_TRY_ASSIGN(a.color_slot, row::i64(s, 5));
  ZINTH_TRY_ASSIGN(a.style_kind, row::text(s, 6));
  ZINTH_TRY_ASSIGN(a.text_color_enabled, row::i64(s, 7));
  ZINTH_TRY_ASSIGN(a.note_text, row::opt_text(s, 8));
  ZINTH_TRY_ASSIGN(a.excerpt, row::opt_text(s, 9));
  ZINTH_TRY_ASSIGN(a.chapter_key, row::opt_text(s, 10));
  ZINTH_TRY_ASSIGN(a.created_at, row::i64(s, 11));
  ZINTH_TRY_ASSIGN(a.updated_at, row::i64(s, 12));
  ZINTH_TRY_ASSIGN(a.deleted_at, row::opt_i64(s, 13));
  return a;
}

template <class T, class F>
core::Result<std::vector<T>> collect(core::sql::Statement& s, F&& read) {
  std::vector<T> out;
  while (true) {
    auto has = s.step();
    if (!has) return core::fail(has.error());
    if (!*has) return out;
    auto r = read(s);
    if (!r) return core::fail(r.error());
    out.push_back(std::move(*r));
  }
}

}  // namespace

core::Result<std::vector<models::DbAnnotationRecord>> list_annotations(Connection& conn, const std::string& book_id,
                                                                       bool include_deleted) {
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
  return collect<models::DbAnnotationRecord>(*stmt, read_annotation);
}

core::Result<std::optional<models::DbAnnotationRecord>> get_annotation(Connection& conn, const std::string& id) {
  auto stmt = conn.prepare(
      "SELECT id, book_id, type, range_start_json, range_end_json, color_slot, style_kind, "
      "text_color_enabled, note_text, excerpt, chapter_key, created_at, updated_at, deleted_at\n"
      "FROM annotations\n"
      "WHERE id = ?1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, id);
  auto has = stmt->step();
  if (!has) return core::fail(has.error());
  if (!*has) return std::optional<models::DbAnnotationRecord>{};
  auto a = read_annotation(*stmt);
  if (!a) return core::fail(a.error());
  return std::optional<models::DbAnnotationRecord>(std::move(*a));
}

core::Result<std::optional<models::DbReadingPositionRecord>> get_reading_position(Connection& conn,
                                                                                  const std::string& book_id) {
  auto stmt = conn.prepare("SELECT book_id, locator_json, updated_at FROM reading_positions WHERE book_id = ?1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, book_id);
  auto has = stmt->step();
  if (!has) return core::fail(has.error());
  if (!*has) return std::optional<models::DbReadingPositionRecord>{};
  models::DbReadingPositionRecord r;
  ZINTH_TRY_ASSIGN(r.book_id, row::text(*stmt, 0));
  ZINTH_TRY_ASSIGN(r.locator_json, row::text(*stmt, 1));
  ZINTH_TRY_ASSIGN(r.updated_at, row::i64(*stmt, 2));
  return std::optional<models::DbReadingPositionRecord>(std::move(r));
}

core::Result<std::optional<std::string>> get_book_rel_path(Connection& conn, const std::string& book_id) {
  auto stmt = conn.prepare("SELECT rel_path FROM books WHERE id = ?1 AND deleted_at IS NULL LIMIT 1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, book_id);
  auto has = stmt->step();
  if (!has) return core::fail(has.error());
  if (!*has) return std::optional<std::string>{};
  auto p = row::text(*stmt, 0);
  if (!p) return core::fail(p.error());
  return std::optional<std::string>(std::move(*p));
}

core::Result<std::vector<models::HighlightPaletteSlotDto>> list_palette(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT slot, highlight_bg_hex8, underline_hex6, updated_at FROM highlight_palette ORDER BY slot ASC");
  if (!stmt) return core::fail(stmt.error());
  return collect<models::HighlightPaletteSlotDto>(
      *stmt, [](const core::sql::Statement& s) -> core::Result<models::HighlightPaletteSlotDto> {
        models::HighlightPaletteSlotDto d;
        ZINTH_TRY_ASSIGN(d.slot, row::i64(s, 0));
        ZINTH_TRY_ASSIGN(d.highlight_bg_hex8, row::text(s, 1));
        ZINTH_TRY_ASSIGN(d.underline_hex6, row::text(s, 2));
        ZINTH_TRY_ASSIGN(d.updated_at, row::i64(s, 3));
        return d;
      });
}

}  // namespace reader::repo
