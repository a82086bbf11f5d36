#pragma once
// Conversions between stored rows and reply records, and the progress a
// locator implies.
#include <optional>

#include "core/result.hpp"
#include "reader/models.hpp"

namespace reader {

core::Result<models::AnnotationDto> annotation_record_to_dto(const models::DbAnnotationRecord& r);
core::Result<models::ReadingPositionDto> reading_position_record_to_dto(const models::DbReadingPositionRecord& r);

// Progress in [0, 100] from payload.fraction, else payload.page/totalPages.
std::optional<double> locator_progress(const models::Json& locator);

}  // namespace reader
