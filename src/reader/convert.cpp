/*
 * Turns stored rows into reply records by parsing their JSON text columns back into values, and
 * derives a percentage from a locator. A column that does not parse fails the whole conversion, so
 * no half-filled record is returned.
 */
#include "reader/convert.hpp"

#include <algorithm>
#include <cmath>

#include "core/json_text.hpp"

namespace reader {

core::Result<models::AnnotationDto> annotation_record_to_dto(const models::DbAnnotationRecord& r) {
  auto start = core::json::parse(r.range_start_json);
  if (!start) return core::fail(start.error());
  auto end = core::json::parse(r.range_end_json);
  if (!end) return core::fail(end.error());
  models::AnnotationDto d;
  d.id = r.id;
  d.book_id = r.book_id;
  d.type = r.type;
  d.range.start = std::move(*start);
  d.range.end = std::move(*end);
  d.style.color_slot = r.color_slot;
  d.style.kind = r.style_kind;
  // The column is an integer: 0 becomes false and any other value true, so this reply field is
  // always set.
  d.style.text_color_enabled = r.text_color_enabled != 0;
  d.note_text = r.note_text;
  d.excerpt = r.excerpt;
  d.chapter_key = r.chapter_key;
  d.created_at = r.created_at;
  d.updated_at = r.updated_at;
  d.deleted_at = r.deleted_at;
  return d;
}

core::Result<models::ReadingPositionDto> reading_position_record_to_dto(const models::DbReadingPositionRecord& r) {
  auto locator = core::json::parse(r.locator_json);
  if (!locator) return core::fail(locator.error());
  return models::ReadingPositionDto{r.book_id, std::move(*locator), r.updated_at};
}

// Returns nothing, not 0, for a locator it cannot use, so that a save keeps the progress already
// stored.
std::optional<double> locator_progress(const models::Json& locator) {
  if (!locator.is_object()) return std::nullopt;
  auto payload_it = locator.find("payload");
  if (payload_it == locator.end() || !payload_it->is_object()) return std::nullopt;
  const auto& payload = *payload_it;
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  // A finite fraction wins over page numbers: 0.25 gives 25 and 1.3 is clamped to 100. A
  // non-finite one falls through to the pages.
  if (auto f = number("fraction"); f && std::isfinite(*f)) return std::clamp(*f, 0.0, 1.0) * 100.0;
  auto total = number("totalPages");
  auto page = number("page");
  if (!total || !page) return std::nullopt;
  // The total must be above zero before the division; page 30 of 120 gives 25.
  if (!std::isfinite(*page) || !std::isfinite(*total) || !(*total > 0)) return std::nullopt;
  return std::clamp(*page / *total, 0.0, 1.0) * 100.0;
}

}  // namespace reader
