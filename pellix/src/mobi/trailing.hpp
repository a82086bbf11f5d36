#pragma once
// The extra data at the end of a MOBI text record: trailing entries, one per
// set bit 1-15 of the header's extra_data_flags, and (bit 0) the bytes of a
// multibyte character that overlaps into the next record.
#include <cstdint>
#include <span>

namespace pellix::mobi::parser {

// The leading part of the record that holds only compressed text. Never fails.
std::span<const std::uint8_t> strip_trailing_entries(std::span<const std::uint8_t> record,
                                                     std::uint16_t extra_data_flags);

}  // namespace pellix::mobi::parser
