/*
 * Classifies a record by its first four bytes alone, compared exactly and case-sensitively with a
 * fixed tag table.
 */
#include "mobi/record_kinds.hpp"

#include <array>
#include <cstring>
#include <string_view>

namespace pellix::mobi::parser {

bool is_special_record(std::span<const std::uint8_t> record) {
  static constexpr std::array<std::string_view, 15> kTags = {"AUDI", "BOUN", "CMET", "CONT", "CRES",
                                                             "DATP", "FCIS", "FDST", "FLIS", "FONT",
                                                             "INDX", "PAGE", "RESC", "SRCS", "VIDE"};
  // The memcmp below reads four bytes, so a shorter record, even an empty one, must leave here as
  // not special.
  if (record.size() < 4) return false;
  for (auto tag : kTags)
    if (std::memcmp(record.data(), tag.data(), 4) == 0) return true;
  return false;
}

}  // namespace pellix::mobi::parser
