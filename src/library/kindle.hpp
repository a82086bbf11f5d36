#pragma once
// The library's bridge to the conversion library for Kindle books (MOBI and
// AZW3): conversion to EPUB at import and cover extraction.
#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "library/epub.hpp"

namespace library {

// Writes an EPUB of the book at `source` into `target` (created or
// truncated). A partly written target is left for the caller to remove.
core::Status convert_to_epub(const std::filesystem::path& source, const std::filesystem::path& target);

// The book's cover image: the one its metadata names, else the largest of the
// eight lowest-numbered "images/image_{n}" assets; none when nothing loads.
core::Result<std::optional<epub::Cover>> extract_cover(const std::filesystem::path& path);

}  // namespace library
