#include "mobi/trailing.hpp"

namespace pellix::mobi::parser {

namespace {

// The size written backward at the end of `bytes[0, end)`: the last byte
// holds the lowest 7 bits, the byte with its top bit set begins the number.
std::uint32_t backward_size(std::span<const std::uint8_t> bytes, std::size_t end) {
  std::uint32_t value = 0;
  unsigned shift = 0;
  std::size_t at = end;
  for (int taken = 0; taken < 4 && at > 0; ++taken) {
    const std::uint8_t byte = bytes[--at];
    value |= std::uint32_t{byte & 0x7Fu} << shift;
    shift += 7;
    if (byte & 0x80) break;
  }
  return value;
}

}  // namespace

std::span<const std::uint8_t> strip_trailing_entries(std::span<const std::uint8_t> record,
                                                     std::uint16_t extra_data_flags) {
  if (extra_data_flags == 0 || record.empty()) return record;
  std::size_t end = record.size();
  for (unsigned bit = 1; bit < 16; ++bit) {
    if ((extra_data_flags & (1u << bit)) == 0) continue;
    if (end == 0) return record.first(0);
    const std::uint32_t size = backward_size(record, end);
    if (size >= 1 && size <= end) end -= size;
  }
  if ((extra_data_flags & 1u) && end != 0) {
    const std::size_t overlap = (record[end - 1] & 3u) + 1;
    if (overlap <= end) end -= overlap;
  }
  return record.first(end);
}

}  // namespace pellix::mobi::parser
