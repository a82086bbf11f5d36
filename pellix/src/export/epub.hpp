#pragma once
// The EPUB writer's limits and the stable identifier it gives a book without
// one; the entry point is in pellix/export_epub.hpp.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pellix/export_epub.hpp"

namespace pellix::export_::epub {

// More spine entries than any real book has: such a book is refused.
inline constexpr std::size_t kMaxSpineLength = 100'000;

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
