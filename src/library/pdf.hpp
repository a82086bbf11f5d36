#pragma once
// Reading a PDF book: document information, page count, XMP title and
// creator, and (when a cover path is given) the rendered first page.
#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "library/pdf_metadata.hpp"

namespace library::pdf {

inline constexpr size_t kMaxXmpBytes = 4u << 20;

// Fails only when the document cannot be opened.
core::Result<PdfMetadata> read_pdf(const std::filesystem::path& path,
                                   const std::optional<std::filesystem::path>& cover_path);

}  // namespace library::pdf
