#pragma once
// Queries of the reader module over a caller's connection: annotations,
// saved positions, a book's stored path and the highlight palette.
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "reader/models.hpp"

namespace reader::repo {

using core::sql::Connection;

// A book's annotations, most recently changed first.
core::Result<std::vector<models::DbAnnotationRecord>> list_annotations(Connection& conn, const std::string& book_id,
                                                                       bool include_deleted);
// One annotation by id, deleted or not.
core::Result<std::optional<models::DbAnnotationRecord>> get_annotation(Connection& conn, const std::string& id);

core::Result<std::optional<models::DbReadingPositionRecord>> get_reading_position(Connection& conn,
                                                                                  const std::string& book_id);
core::Result<std::optional<std::string>> get_book_rel_path(Connection& conn, const std::string& book_id);

core::Result<std::vector<models::HighlightPaletteSlotDto>> list_palette(Connection& conn);

}  // namespace reader::repo
