/*
 * Declares the functions the command table calls once a payload has been read into one of the
 * argument records from models. Each takes the shared AppState by const reference and reports
 * failure through the core::Result or core::Status it returns, so a caller tests that before using
 * a value.
 */
#pragma once
// Bodies of the reader commands: positions and progress, annotations and the
// highlight palette. Each opens its own connection.
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "reader/models.hpp"

namespace reader::commands {

using core::AppState;

// An empty optional means no position is stored for the book. That counts as success and reaches
// the caller as null, not as an error.
core::Result<std::optional<models::ReadingPositionDto>> get_reading_position(const AppState& st,
                                                                             const models::GetReadingPositionArgs& a);
core::Status set_reading_position(const AppState& st, const models::SetReadingPositionArgs& a);
// Here a missing or soft-deleted book is a failure, unlike the empty result of the position
// lookup.
core::Result<std::string> get_book_file_path(const AppState& st, const models::GetBookFilePathArgs& a);

core::Result<std::vector<models::AnnotationDto>> list_annotations(const AppState& st,
                                                                  const models::ListAnnotationsArgs& a);
core::Result<models::AnnotationDto> create_annotation(const AppState& st, const models::CreateAnnotationArgs& a);
core::Result<models::AnnotationDto> update_note_text(const AppState& st, const models::UpdateNoteTextArgs& a);
core::Result<models::AnnotationDto> update_annotation_style(const AppState& st,
                                                            const models::UpdateAnnotationStyleArgs& a);
core::Status soft_delete_annotation(const AppState& st, const models::SoftDeleteAnnotationArgs& a);

core::Result<std::vector<models::HighlightPaletteSlotDto>> get_highlight_palette(const AppState& st);
core::Status upsert_highlight_palette_slot(const AppState& st, const models::UpsertHighlightPaletteSlotArgs& a);

}  // namespace reader::commands
