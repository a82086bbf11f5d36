/*
 * Maps the reader records to and from JSON. Each from_json declares a static table of fields,
 * pairing a camelCase key and a Required or Optional flag with a lambda that converts the value
 * and stores it in one member, and hands that table to read_record. Each write emits the same
 * camelCase style through a Writer. Nested records reuse the from_json and write of the inner
 * type, so a change to a range or style key reaches every record that holds one.
 */
#include "reader/models.hpp"

namespace reader::models {

using core::args::Field;
using core::args::into;
using core::args::Optional;
using core::args::Required;
namespace a = core::args;

// Both ends are kept as raw Json values, so this layer attaches no meaning to what a locator
// contains.
core::Result<ReaderLocatorRangeDto> ReaderLocatorRangeDto::from_json(const Json& v) {
  using R = ReaderLocatorRangeDto;
  static const Field<R> kFields[] = {
      {"start", Required, [](R& r, const Json& j) { return into(r.start, a::any(j)); }},
      {"end", Required, [](R& r, const Json& j) { return into(r.end, a::any(j)); }},
  };
  return a::read_record<R>(v, "ReaderLocatorRangeDto", kFields);
}

// Uses the same two keys that from_json reads, so a written range can be sent back as input.
void ReaderLocatorRangeDto::write(core::json::Writer& w) const {
  w.begin_object().key("start").value(start).key("end").value(end).end_object();
}

// textColorEnabled is the one key a caller may leave out; the member then stays empty, which is
// distinct from false.
core::Result<ReaderAnnotationStyleDto> ReaderAnnotationStyleDto::from_json(const Json& v) {
  using R = ReaderAnnotationStyleDto;
  static const Field<R> kFields[] = {
      {"colorSlot", Required, [](R& r, const Json& j) { return into(r.color_slot, a::i64(j)); }},
      {"kind", Required, [](R& r, const Json& j) { return into(r.kind, a::text(j)); }},
      {"textColorEnabled", Optional, [](R& r, const Json& j) { return into(r.text_color_enabled, a::boolean(j)); }},
  };
  return a::read_record<R>(v, "ReaderAnnotationStyleDto", kFields);
}

void ReaderAnnotationStyleDto::write(core::json::Writer& w) const {
  w.begin_object().key("colorSlot").i64(color_slot).key("kind").str(kind).key("textColorEnabled");
  // An empty optional is written as an explicit null, so the key is present in every style object.
  if (text_color_enabled) w.boolean(*text_color_enabled); else w.null();
  w.end_object();
}

// The caller has to supply updatedAt, yet set_reading_position stamps the row with its own clock
// and does not store this value.
core::Result<ReadingPositionDto> ReadingPositionDto::from_json(const Json& v) {
  using R = ReadingPositionDto;
  static const Field<R> kFields[] = {
      {"bookId", Required, [](R& r, const Json& j) { return into(r.book_id, a::text(j)); }},
      {"locator", Required, [](R& r, const Json& j) { return into(r.locator, a::any(j)); }},
      {"updatedAt", Required, [](R& r, const Json& j) { return into(r.updated_at, a::i64(j)); }},
  };
  return a::read_record<R>(v, "ReadingPositionDto", kFields);
}

// The locator goes out as nested JSON, not as a quoted string, because the record holds a parsed
// value.
void ReadingPositionDto::write(core::json::Writer& w) const {
  w.begin_object().key("bookId").str(book_id).key("locator").value(locator).key("updatedAt").i64(updated_at);
  w.end_object();
}

// With includeDeleted left out, the optional stays empty, so the command that receives it has to
// choose the default.
core::Result<ListAnnotationsArgs> ListAnnotationsArgs::from_json(const Json& v) {
  using R = ListAnnotationsArgs;
  static const Field<R> kFields[] = {
      {"bookId", Required, [](R& r, const Json& j) { return into(r.book_id, a::text(j)); }},
      {"includeDeleted", Optional, [](R& r, const Json& j) { return into(r.include_deleted, a::boolean(j)); }},
  };
  return a::read_record<R>(v, "ListAnnotationsArgs", kFields);
}

// range and style are parsed by their own from_json, so their required keys apply here too: a
// style without colorSlot does not satisfy this record. The three optional texts stay empty when
// their keys are missing.
core::Result<CreateAnnotationArgs> CreateAnnotationArgs::from_json(const Json& v) {
  using R = CreateAnnotationArgs;
  static const Field<R> kFields[] = {
      {"bookId", Required, [](R& r, const Json& j) { return into(r.book_id, a::text(j)); }},
      {"type", Required, [](R& r, const Json& j) { return into(r.type, a::text(j)); }},
      {"range", Required, [](R& r, const Json& j) { return into(r.range, ReaderLocatorRangeDto::from_json(j)); }},
      {"style", Required, [](R& r, const Json& j) { return into(r.style, ReaderAnnotationStyleDto::from_json(j)); }},
      {"noteText", Optional, [](R& r, const Json& j) { return into(r.note_text, a::text(j)); }},
      {"excerpt", Optional, [](R& r, const Json& j) { return into(r.excerpt, a::text(j)); }},
      {"chapterKey", Optional, [](R& r, const Json& j) { return into(r.chapter_key, a::text(j)); }},
  };
  return a::read_record<R>(v, "CreateAnnotationArgs", kFields);
}

// noteText is required here although it is optional on creation, since an update without a text
// would have nothing to store.
core::Result<UpdateNoteTextArgs> UpdateNoteTextArgs::from_json(const Json& v) {
  using R = UpdateNoteTextArgs;
  static const Field<R> kFields[] = {
      {"annotationId", Required, [](R& r, const Json& j) { return into(r.annotation_id, a::text(j)); }},
      {"noteText", Required, [](R& r, const Json& j) { return into(r.note_text, a::text(j)); }},
  };
  return a::read_record<R>(v, "UpdateNoteTextArgs", kFields);
}

// Takes a complete style, not a patch: colorSlot and kind must be sent even if only one of them
// changes.
core::Result<UpdateAnnotationStyleArgs> UpdateAnnotationStyleArgs::from_json(const Json& v) {
  using R = UpdateAnnotationStyleArgs;
  static const Field<R> kFields[] = {
      {"annotationId", Required, [](R& r, const Json& j) { return into(r.annotation_id, a::text(j)); }},
      {"style", Required, [](R& r, const Json& j) { return into(r.style, ReaderAnnotationStyleDto::from_json(j)); }},
  };
  return a::read_record<R>(v, "UpdateAnnotationStyleArgs", kFields);
}

// The annotation id alone identifies the target; no book id is asked for.
core::Result<SoftDeleteAnnotationArgs> SoftDeleteAnnotationArgs::from_json(const Json& v) {
  using R = SoftDeleteAnnotationArgs;
  static const Field<R> kFields[] = {
      {"annotationId", Required, [](R& r, const Json& j) { return into(r.annotation_id, a::text(j)); }},
  };
  return a::read_record<R>(v, "SoftDeleteAnnotationArgs", kFields);
}

// Has the same shape as GetBookFilePathArgs but is a separate type, so either command can gain a
// field without touching the other.
core::Result<GetReadingPositionArgs> GetReadingPositionArgs::from_json(const Json& v) {
  using R = GetReadingPositionArgs;
  static const Field<R> kFields[] = {
      {"bookId", Required, [](R& r, const Json& j) { return into(r.book_id, a::text(j)); }},
  };
  return a::read_record<R>(v, "GetReadingPositionArgs", kFields);
}

// The id is the only input, because the path itself is looked up in the books table.
core::Result<GetBookFilePathArgs> GetBookFilePathArgs::from_json(const Json& v) {
  using R = GetBookFilePathArgs;
  static const Field<R> kFields[] = {
      {"bookId", Required, [](R& r, const Json& j) { return into(r.book_id, a::text(j)); }},
  };
  return a::read_record<R>(v, "GetBookFilePathArgs", kFields);
}

// The position sits one level down, as in {"position": {"bookId": "b1", "locator": {},
// "updatedAt": 0}}. Sending the inner object directly fails to supply the required key.
core::Result<SetReadingPositionArgs> SetReadingPositionArgs::from_json(const Json& v) {
  using R = SetReadingPositionArgs;
  static const Field<R> kFields[] = {
      {"position", Required, [](R& r, const Json& j) { return into(r.position, ReadingPositionDto::from_json(j)); }},
  };
  return a::read_record<R>(v, "SetReadingPositionArgs", kFields);
}

// There is no updatedAt key, because the upsert sets the time itself.
core::Result<UpsertHighlightPaletteSlotArgs> UpsertHighlightPaletteSlotArgs::from_json(const Json& v) {
  using R = UpsertHighlightPaletteSlotArgs;
  static const Field<R> kFields[] = {
      {"slot", Required, [](R& r, const Json& j) { return into(r.slot, a::i64(j)); }},
      {"highlightBgHex8", Required, [](R& r, const Json& j) { return into(r.highlight_bg_hex8, a::text(j)); }},
      {"underlineHex6", Required, [](R& r, const Json& j) { return into(r.underline_hex6, a::text(j)); }},
  };
  return a::read_record<R>(v, "UpsertHighlightPaletteSlotArgs", kFields);
}

// Each key is written even when its optional value is empty, so the reply has the same set of keys
// for every annotation.
void AnnotationDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("id").str(id);
  w.key("bookId").str(book_id);
  w.key("type").str(type);
  w.key("range");
  // range.write opens and closes its own object, so it must come straight after the key and
  // nothing may be written between them.
  range.write(w);
  w.key("style");
  style.write(w);
  w.key("noteText").opt_str(note_text);
  w.key("excerpt").opt_str(excerpt);
  w.key("chapterKey").opt_str(chapter_key);
  w.key("createdAt").i64(created_at);
  w.key("updatedAt").i64(updated_at);
  w.key("deletedAt").opt_i64(deleted_at);
  w.end_object();
}

// Adds updatedAt to the three values the upsert takes, so a reader can see when the slot was last
// written.
void HighlightPaletteSlotDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("slot").i64(slot);
  w.key("highlightBgHex8").str(highlight_bg_hex8);
  w.key("underlineHex6").str(underline_hex6);
  w.key("updatedAt").i64(updated_at);
  w.end_object();
}

}  // namespace reader::models
