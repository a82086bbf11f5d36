#pragma once
// Big-endian numbers of the PalmDB family of formats. The caller checks that
// the bytes are there; these read without bounds checks.
#include <cstddef>
#include <cstdint>
#include <span>

namespace pellix::util {

inline std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

}  // namespace pellix::util
