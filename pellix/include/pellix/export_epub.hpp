#pragma once
// Writes an opened book as an EPUB 3 archive (with an NCX for older readers),
// either copying the chapters' sources through or regenerating every chapter
// from the document model.
#include <cstdint>
#include <optional>
#include <ostream>

#include "pellix/book.hpp"
#include "pellix/error.hpp"

namespace pellix::export_::epub {

struct ExportOptions {
  std::optional<std::uint32_t> deflate_level;  // absent: 6
  bool normalize = false;                      // force the normalised path
};

// The same book always gives the same bytes.
Status export_epub(const ExportOptions& options, Book& book, std::ostream& sink);

}  // namespace pellix::export_::epub
