#pragma once
// Writes an opened book as an EPUB 3 archive (with an NCX for older readers),
// either copying the chapters' sources through or regenerating every chapter
// from the document model.
#include <cstdint>
#include <optional>
#include <ostream>

#include "book.hpp"
#include "error.hpp"

namespace pellix::export_::epub {

struct ExportOptions {
  std::optional<std::uint32_t> deflate_level;  // absent: 6
  bool normalize = false;                      // force the normalised path
};

// More spine entries than any real book has: such a book is refused.
inline constexpr std::size_t kMaxSpineLength = 100'000;

// The same book always gives the same bytes.
Status export_epub(const ExportOptions& options, Book& book, std::ostream& sink);

// The identifier used when a book has none: a "urn:uuid:" derived from the
// given content, stable across exports.
class StableUuid {
 public:
  void add(std::string_view bytes);
  void add(std::span<const std::uint8_t> bytes);
  std::string urn() const;

 private:
  unsigned __int128 h_ = (static_cast<unsigned __int128>(0x6c62272e07bb0142ull) << 64) | 0x62b821756295c58dull;
};

}  // namespace pellix::export_::epub
