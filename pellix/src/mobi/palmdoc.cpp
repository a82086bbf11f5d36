#include "mobi/palmdoc.hpp"

#include <cstring>
#include <string>

namespace pellix::mobi::palmdoc {

namespace {

// Every token writes at most 10 bytes; the wide copies below write up to 16.
constexpr std::size_t kSlack = 16;

Error unexpected_end() { return Error::invalid_data("PalmDoc: unexpected end of input"); }

}  // namespace

Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out;
  // Written through a raw cursor into a buffer kept `kSlack` bytes ahead of
  // need; cut to the bytes produced at the end.
  out.resize(input.size() * 2 + kSlack);
  std::uint8_t* base = out.data();
  std::size_t pos = 0;
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  std::size_t i = 0;
  while (i < n) {
    if (out.size() - pos < kSlack) {
      out.resize(out.size() * 2);
      base = out.data();
    }
    const std::uint8_t b = in[i++];
    if (b >= 0x09 && b <= 0x7F) {
      base[pos++] = b;
    } else if (b >= 0xC0) {
      base[pos] = 0x20;
      base[pos + 1] = b & 0x7F;
      pos += 2;
    } else if (b >= 0x80) {
      if (i >= n) return std::unexpected(unexpected_end());
      const std::uint8_t c = in[i++];
      const std::size_t dist = (std::size_t{b & 0x3Fu} << 5) | (c >> 3);
      const std::size_t len = (c & 7u) + 3;
      if (dist == 0 || dist > pos)
        return std::unexpected(
            Error::invalid_data("PalmDoc: invalid back-reference distance " + std::to_string(dist)));
      std::uint8_t* dst = base + pos;
      const std::uint8_t* src = dst - dist;
      if (dist >= 8) {
        // Two 8-byte copies; the second may read bytes the first just wrote,
        // which is what an overlapping copy needs.
        std::memcpy(dst, src, 8);
        std::memcpy(dst + 8, src + 8, 8);
      } else {
        for (std::size_t k = 0; k < len; ++k) dst[k] = src[k];
      }
      pos += len;
    } else if (b == 0) {
      base[pos++] = 0;
    } else {
      if (b > n - i) return std::unexpected(unexpected_end());
      std::memcpy(base + pos, in + i, b);
      i += b;
      pos += b;
    }
  }
  out.resize(pos);
  return out;
}

}  // namespace pellix::mobi::palmdoc
