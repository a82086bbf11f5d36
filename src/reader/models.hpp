/*
 * Defines three kinds of plain record. The Args types are filled from a command payload by
 * from_json, the Db types mirror table rows, and the Dto types are written out as replies.
 * Locators are JSON text in the Db types and parsed values in the Dto types, and the functions in
 * convert bridge the two. Integer members start at 0, so a fresh record holds no indeterminate
 * numbers.
 */
#pragma once
// Argument and reply records of the reader commands, and the stored rows
// behind them.
#include <cstdint>
#include <optional>
#include <string>

#include "core/args.hpp"
#include "core/json_text.hpp"

namespace reader::models {

using Json = core::json::Json;

// Serves both as input when an annotation is created and as part of the annotation reply, hence
// both from_json and write.
struct ReaderLocatorRangeDto {
  Json start;
  Json end;
  static core::Result<ReaderLocatorRangeDto> from_json(const Json& v);
  void write(core::json::Writer& w) const;
};

struct ReaderAnnotationStyleDto {
  int64_t color_slot = 0;
  std::string kind;
  // Has three states on input: true, false, or not given.
  std::optional<bool> text_color_enabled;
  static core::Result<ReaderAnnotationStyleDto> from_json(const Json& v);
  void write(core::json::Writer& w) const;
};

struct ReadingPositionDto {
  std::string book_id;
  Json locator;
  // Replies carry the stored time, in milliseconds from db::now_ms; an incoming value is not
  // saved.
  int64_t updated_at = 0;
  static core::Result<ReadingPositionDto> from_json(const Json& v);
  void write(core::json::Writer& w) const;
};

struct ListAnnotationsArgs {
  std::string book_id;
  // Empty means the caller did not say, which is kept apart from an explicit false.
  std::optional<bool> include_deleted;
  static core::Result<ListAnnotationsArgs> from_json(const Json& v);
};

struct CreateAnnotationArgs {
  std::string book_id;
  std::string type;
  ReaderLocatorRangeDto range;
  ReaderAnnotationStyleDto style;
  std::optional<std::string> note_text;
  std::optional<std::string> excerpt;
  std::optional<std::string> chapter_key;
  static core::Result<CreateAnnotationArgs> from_json(const Json& v);
};

struct UpdateNoteTextArgs {
  std::string annotation_id;
  std::string note_text;
  static core::Result<UpdateNoteTextArgs> from_json(const Json& v);
};

struct UpdateAnnotationStyleArgs {
  std::string annotation_id;
  // Replaces the style as a whole, so it holds the full record.
  ReaderAnnotationStyleDto style;
  static core::Result<UpdateAnnotationStyleArgs> from_json(const Json& v);
};

struct SoftDeleteAnnotationArgs {
  std::string annotation_id;
  static core::Result<SoftDeleteAnnotationArgs> from_json(const Json& v);
};

struct GetReadingPositionArgs {
  std::string book_id;
  static core::Result<GetReadingPositionArgs> from_json(const Json& v);
};

struct GetBookFilePathArgs {
  std::string book_id;
  static core::Result<GetBookFilePathArgs> from_json(const Json& v);
};

struct SetReadingPositionArgs {
  ReadingPositionDto position;
  static core::Result<SetReadingPositionArgs> from_json(const Json& v);
};

struct UpsertHighlightPaletteSlotArgs {
  // Identifies the palette row: writing an existing slot overwrites it.
  int64_t slot = 0;
  std::string highlight_bg_hex8;
  std::string underline_hex6;
  static core::Result<UpsertHighlightPaletteSlotArgs> from_json(const Json& v);
};

// One `annotations` row.
struct DbAnnotationRecord {
  std::string id;
  std::string book_id;
  std::string type;
  // JSON text as stored; annotation_record_to_dto parses it and fails if it is malformed.
  std::string range_start_json;
  std::string range_end_json;
  int64_t color_slot = 0;
  std::string style_kind;
  // Integer form of a flag, where any nonzero value reads as true.
  int64_t text_color_enabled = 0;
  std::optional<std::string> note_text;
  std::optional<std::string> excerpt;
  std::optional<std::string> chapter_key;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  // Empty for a live annotation; a set value marks it as soft-deleted, and the row itself remains.
  std::optional<int64_t> deleted_at;
};

// Has no from_json because it only travels outwards.
struct AnnotationDto {
  std::string id;
  std::string book_id;
  std::string type;
  ReaderLocatorRangeDto range;
  ReaderAnnotationStyleDto style;
  std::optional<std::string> note_text;
  std::optional<std::string> excerpt;
  std::optional<std::string> chapter_key;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  void write(core::json::Writer& w) const;
};

// One saved position; the table holds at most one per book, since saves conflict on book_id.
struct DbReadingPositionRecord {
  std::string book_id;
  std::string locator_json;
  int64_t updated_at = 0;
};

// Filled directly from the row with no Db counterpart, as none of its columns needs converting.
struct HighlightPaletteSlotDto {
  int64_t slot = 0;
  std::string highlight_bg_hex8;
  std::string underline_hex6;
  int64_t updated_at = 0;
  void write(core::json::Writer& w) const;
};

}  // namespace reader::models
