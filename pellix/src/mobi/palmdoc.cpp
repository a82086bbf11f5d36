#include "mobi/palmdoc.hpp"

#include <bit>
#include <cstring>
#include <string>

namespace pellix::mobi::palmdoc {

namespace {

// Every token writes at most 10 bytes; the wide copies below write up to 16.
constexpr std::size_t kSlack = 16;
// The most output one input byte can yield: a 2-byte back-reference gives 10.
constexpr std::size_t kMaxExpansion = 5;

// How many of the 8 bytes at `p` lead before the first that is not a plain
// literal (0x09-0x7F); at least 1 when the first one is. A byte >= 0x80 may
// carry into the byte after it in the sum, but only bytes before the first
// such byte are counted.
std::size_t leading_literals(const std::uint8_t* p) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  const std::uint64_t plain = (w + 0x7777777777777777ull) & ~w & kHigh;  // 0x80 where 0x09 <= byte <= 0x7F
  const std::uint64_t stop = ~plain & kHigh;
  return stop == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(stop)) / 8;
}

[[gnu::cold, gnu::noinline]] Error unexpected_end() { return Error::invalid_data("PalmDoc: unexpected end of input"); }

[[gnu::cold, gnu::noinline]] Error bad_distance(std::size_t dist) {
  return Error::invalid_data("PalmDoc: invalid back-reference distance " + std::to_string(dist));
}

}  // namespace

Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> input) {
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  std::vector<std::uint8_t> out;
  // Written through a raw cursor into a buffer kept `kSlack` bytes ahead of
  // need; cut to the bytes produced at the end.
  out.resize(n * 2 + kSlack);
  std::uint8_t* base = out.data();
  std::size_t cap = out.size() - kSlack;  // the cursor may start a token below this
  std::size_t pos = 0;
  std::size_t i = 0;
  while (i < n) {
    if (pos >= cap) [[unlikely]] {
      // No token yields more than 5 bytes per input byte, so this one growth
      // is the last.
      out.resize(pos + kMaxExpansion * (n - i) + kSlack);
      base = out.data();
      cap = out.size() - kSlack;
    }
    const std::uint8_t b = in[i];
    if ((b & 0xC0) == 0x80) {
      // Back-reference, the commonest token of compressed text.
      if (n - i < 2) [[unlikely]]
        return std::unexpected(unexpected_end());
      const std::uint8_t c = in[i + 1];
      i += 2;
      const std::size_t dist = (std::size_t{b & 0x3Fu} << 5) | (c >> 3);
      const std::size_t len = (c & 7u) + 3;
      if (dist - 1 >= pos) [[unlikely]]  // 0, or before the output's start
        return std::unexpected(bad_distance(dist));
      std::uint8_t* dst = base + pos;
      const std::uint8_t* src = dst - dist;
      if (dist >= 8) [[likely]] {
        // Two 8-byte copies; the second may read bytes the first just wrote,
        // which is what an overlapping copy needs. Bytes past `len` are
        // scratch that later tokens overwrite.
        std::memcpy(dst, src, 8);
        std::memcpy(dst + 8, src + 8, 8);
      } else {
        for (std::size_t k = 0; k < len; ++k) dst[k] = src[k];
      }
      pos += len;
    } else if (b >= 0x09 && b <= 0x7F) {
      if (n - i >= 8) {
        // Up to 8 plain literals at once: copy 8 bytes, keep as many as lead.
        const std::size_t count = leading_literals(in + i);
        std::memcpy(base + pos, in + i, 8);
        pos += count;
        i += count;
      } else {
        base[pos++] = b;
        ++i;
      }
    } else if (b >= 0xC0) {
      base[pos] = 0x20;
      base[pos + 1] = b & 0x7F;
      pos += 2;
      ++i;
    } else if (b == 0) {
      base[pos++] = 0;
      ++i;
    } else {
      ++i;
      if (b > n - i) [[unlikely]]
        return std::unexpected(unexpected_end());
      std::memcpy(base + pos, in + i, b);
      i += b;
      pos += b;
    }
  }
  out.resize(pos);
  return out;
}

}  // namespace pellix::mobi::palmdoc
