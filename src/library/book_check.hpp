#pragma once
// The check an imported file passes before it is copied into the library: it
// must be a book that can be opened at all. A readable book with missing or
// broken metadata passes; the metadata steps fall back to the file name.
#include <filesystem>

#include "core/result.hpp"
#include "library/models.hpp"

namespace library::commands {

// EPUB: a ZIP archive holding a "META-INF/container.xml" entry.
// PDF: a "%PDF-" header in the first 1024 bytes and a document a PDF parser
// opens, with a catalogue. Other formats are checked by their conversion.
// The error text names the problem, for the import's failure entry.
core::Status check_readable_book(const std::filesystem::path& path, models::BookFormat format);

}  // namespace library::commands
