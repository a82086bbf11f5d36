#pragma once
// Telling the records of a MOBI-family book that are not images (indexes,
// fonts, resources, boundary markers…) from the image records.
#include <cstdint>
#include <span>

namespace pellix::mobi::parser {

// True for a record that begins with one of the non-image record tags.
bool is_special_record(std::span<const std::uint8_t> record);

}  // namespace pellix::mobi::parser
