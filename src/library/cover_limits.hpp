#pragma once
// The budget a PDF cover is drawn within: limits checked before drawing (the
// size of the images the first page draws, the page's scale) and the time
// the drawing may take. A cover over budget is left out; the book stays.
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "core/result.hpp"

namespace library::pdf {

// Largest image (width x height, as declared) the first page may draw.
inline constexpr uint64_t kMaxCoverImagePixels = 100'000'000;
// Largest factor between page points and cover pixels.
inline constexpr double kMaxCoverScale = 100.0;
// Time a cover may take to draw, unless ZINTH_COVER_RENDER_BUDGET_MS names
// another number of milliseconds (1 to 600000).
inline constexpr std::chrono::milliseconds kCoverRenderBudget{15000};

std::chrono::milliseconds cover_render_budget();

// Reads the first page's description (no stream is decoded) and refuses a
// page whose images or scale are over the limits, naming which.
core::Status check_cover_limits(const std::filesystem::path& pdf_path);

}  // namespace library::pdf
