// Highlights and notes: list, create, change note or style, soft delete.
#include "core/ids.hpp"
#include "core/json_text.hpp"
#include "db/db.hpp"
#include "reader/commands.hpp"
#include "reader/convert.hpp"
#include "reader/repo.hpp"

namespace reader::commands {

namespace {

// Fetches an annotation after an update, so the caller gets the stored row with the fields the
// update did not touch. The result has two layers: an outer error for a failed query and an empty
// inner value for an id that does not exist.
core::Result<models::AnnotationDto> read_back(core::sql::Connection& conn, const std::string& id) {
  auto rec = repo::get_annotation(conn, id);
  if (!rec) return core::fail(rec.error());
  // An UPDATE that matches no row still succeeds in SQLite, so this is where an unknown id in the
  // two update commands becomes an error.
  if (!*rec) return core::fail("annotation not found");
  return annotation_record_to_dto(**rec);
}

}  // namespace

core::Result<std::vector<models::AnnotationDto>> list_annotations(const AppState& st,
                                                                  const models::ListAnnotationsArgs& a) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  // Leaving the flag out means the same as false.
  auto rows = repo::list_annotations(*conn, a.book_id, a.include_deleted.value_or(false));
  if (!rows) return core::fail(rows.error());
  std::vector<models::AnnotationDto> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) {
    auto dto = annotation_record_to_dto(r);
    // One row that cannot be converted fails the whole listing; it is not skipped.
    if (!dto) return core::fail(dto.error());
    out.push_back(std::move(*dto));
  }
  return out;
}

// Fills a complete record, inserts it and answers from that same record without reading the row
// back. A field added to the table therefore has to be set on the record, in the insert and in the
// bindings.
core::Result<models::AnnotationDto> create_annotation(const AppState& st, const models::CreateAnnotationArgs& a) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  // The clock is read once, so a new annotation starts with equal creation and update times.
  const int64_t now = db::now_ms();
  models::DbAnnotationRecord r;
  // Both ends of the range are stored as JSON text, not split into columns.
  r.range_start_json = core::json::compact(a.range.start);
  r.range_end_json = core::json::compact(a.range.end);
  r.id = core::new_uuid_v4();
  r.book_id = a.book_id;
  r.type = a.type;
  r.color_slot = a.style.color_slot;
  r.style_kind = a.style.kind;
  r.text_color_enabled = a.style.text_color_enabled.value_or(false) ? 1 : 0;
  r.note_text = a.note_text;
  r.excerpt = a.excerpt;
  r.chapter_key = a.chapter_key;
  r.created_at = now;
  r.updated_at = now;
  auto stmt = conn->prepare(
      "INSERT INTO annotations (\n"
      "id, book_id, type, range_start_json, range_end_json, color_slot, style_kind, text_color_enabled,\n"
      "note_text, excerpt, chapter_key, created_at, updated_at, deleted_at\n"
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, r.id).bind(2, r.book_id).bind(3, r.type).bind(4, r.range_start_json).bind(5, r.range_end_json);
  stmt->bind(6, r.color_slot).bind(7, r.style_kind).bind(8, r.text_color_enabled).bind(9, r.note_text);
  stmt->bind(10, r.excerpt).bind(11, r.chapter_key).bind(12, r.created_at).bind(13, r.updated_at);
  // A null `deleted_at` marks the annotation as not deleted; soft_delete_annotation later puts a
  // time here.
  stmt->bind(14, nullptr);
  if (auto res = stmt->run(); !res) return core::fail(res.error());
  // The conversion runs after the insert, so an error from it does not mean that nothing was
  // stored.
  return annotation_record_to_dto(r);
}

core::Result<models::AnnotationDto> update_note_text(const AppState& st, const models::UpdateNoteTextArgs& a) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  const int64_t now = db::now_ms();
  // The parameters are numbered, so ?1 is the id although it stands last in the text. The row is
  // matched by id alone, which means a soft-deleted annotation can be changed too.
  auto stmt = conn->prepare("UPDATE annotations SET note_text = ?2, updated_at = ?3 WHERE id = ?1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, a.annotation_id).bind(2, a.note_text).bind(3, now);
  if (auto r = stmt->run(); !r) return core::fail(r.error());
  return read_back(*conn, a.annotation_id);
}

// Replaces the style as a whole; colour slot, kind and text colour flag are all overwritten from
// the arguments, while the note and the range stay.
core::Result<models::AnnotationDto> update_annotation_style(const AppState& st,
                                                            const models::UpdateAnnotationStyleArgs& a) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  const int64_t now = db::now_ms();
  auto stmt = conn->prepare(
      "UPDATE annotations SET color_slot = ?2, style_kind = ?3, text_color_enabled = ?4, updated_at = ?5 "
      "WHERE id = ?1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, a.annotation_id).bind(2, a.style.color_slot).bind(3, a.style.kind);
  // An omitted flag is stored as 0 and does not keep the old value: an annotation with 1 that is
  // restyled without the flag ends up with 0.
  stmt->bind(4, int64_t{a.style.text_color_enabled.value_or(false) ? 1 : 0}).bind(5, now);
  if (auto r = stmt->run(); !r) return core::fail(r.error());
  return read_back(*conn, a.annotation_id);
}

// Marks the row as deleted and keeps its contents. Unlike the updates it does not read the row
// back, so an unknown id also counts as success.
core::Status soft_delete_annotation(const AppState& st, const models::SoftDeleteAnnotationArgs& a) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  const int64_t now = db::now_ms();
  // ?2 is used for both columns, so the deletion also counts as the latest change. Deleting again
  // moves both times forward.
  auto stmt = conn->prepare("UPDATE annotations SET deleted_at = ?2, updated_at = ?2 WHERE id = ?1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, a.annotation_id).bind(2, now);
  return stmt->run();
}

}  // namespace reader::commands
