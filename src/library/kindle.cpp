#include "library/kindle.hpp"

namespace library {

core::Status convert_to_epub(const std::filesystem::path&, const std::filesystem::path&) {
  return core::fail("Unsupported format: MOBI and AZW3 books cannot be converted to EPUB yet");
}

core::Result<std::optional<epub::Cover>> extract_cover(const std::filesystem::path&) {
  return std::optional<epub::Cover>{};
}

}  // namespace library
