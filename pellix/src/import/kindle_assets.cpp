/*
 * Exposes the parsing of Kindle image paths outside the import namespace.
 */
#include "pellix/kindle_assets.hpp"

#include "import/kindle_records.hpp"

namespace pellix {

std::optional<std::uint64_t> kindle_image_number(std::string_view path) { return import::kindle::image_number(path); }

}  // namespace pellix
