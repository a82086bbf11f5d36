#include "mobi/palmdoc.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

namespace pellix::mobi::palmdoc {

namespace {

// Tokens of the main loop write 16 bytes at the cursor whatever their length
// (the bytes past the token are overwritten by the next one), so the output
// buffer keeps this much room past the last token's start.
constexpr std::size_t kSlack = 16;
// The most output one input byte can yield: a 2-byte back-reference gives 10.
constexpr std::size_t kMaxExpansion = 5;
// The main loop reads 16 bytes from a literal's position; it stops this far
// before the input's end, and the rest goes through it from a copy.
constexpr std::size_t kInputWindow = 16;
// The copy of what is left of the input (at most `kInputWindow` bytes), with
// room after it for the widest read of a token that starts inside.
constexpr std::size_t kTailCopy = 3 * kInputWindow;
static_assert(kTailCopy >= kInputWindow + 16);
// The main loop runs once this much output exists, so that the check of a
// back-reference's distance can subtract its length (at most 10) unchecked.
constexpr std::size_t kMinOutput = 10;

[[gnu::cold, gnu::noinline]] Error unexpected_end() { return Error::invalid_data("PalmDoc: unexpected end of input"); }

[[gnu::cold, gnu::noinline]] Error bad_distance(std::size_t dist) {
  return Error::invalid_data("PalmDoc: invalid back-reference distance " + std::to_string(dist));
}

// Decoding state over one record: the record's output starts at `start` in
// `out` and is written through `base` (`out.data() + start`), which always
// has room for the next token plus `kSlack`; `pos` counts the record's own
// output, which back-references may not reach before.
struct Decoder {
  const std::uint8_t* in;
  std::size_t n;
  std::vector<std::uint8_t>& out;
  std::size_t start;
  std::uint8_t* base;
  std::size_t i = 0;
  std::size_t pos = 0;

  // Grows the buffer so that everything left of the input fits: no token
  // yields more than `kMaxExpansion` bytes per input byte.
  void reserve_rest() { grow_to(start + pos + kMaxExpansion * (n - i) + kSlack); }

  void grow_to(std::size_t need) {
    if (out.size() >= need) return;
    // Geometric growth keeps a book's text appended record by record linear.
    if (out.capacity() < need) out.reserve(std::max(need, out.capacity() * 2));
    out.resize(need);
    base = out.data() + start;
  }

  // One token, every read checked against the input's end and every write
  // exactly the token's bytes.
  Status careful_token() {
    // Every token yields at most `kMaxExpansion` bytes per input byte, and
    // the buffer was last grown to hold all that is left.
    assert(out.size() - start - pos >= kMaxExpansion * (n - i) + kSlack);
    const std::uint8_t b = in[i];
    if ((b & 0xC0) == 0x80) {
      if (n - i < 2) return std::unexpected(unexpected_end());
      const std::uint8_t c = in[i + 1];
      i += 2;
      const std::size_t dist = (std::size_t{b & 0x3Fu} << 5) | (c >> 3);
      const std::size_t len = (c & 7u) + 3;
      if (dist - 1 >= pos) return std::unexpected(bad_distance(dist));  // 0, or before the output's start
      std::uint8_t* dst = base + pos;
      for (std::size_t k = 0; k < len; ++k) dst[k] = dst[k - dist];
      pos += len;
    } else if (b >= 0xC0) {
      base[pos] = 0x20;
      base[pos + 1] = b & 0x7F;
      pos += 2;
      ++i;
    } else if (b == 0 || b >= 0x09) {
      base[pos++] = b;
      ++i;
    } else {
      ++i;
      if (b > n - i) return std::unexpected(unexpected_end());
      std::memcpy(base + pos, in + i, b);
      i += b;
      pos += b;
    }
    return {};
  }

  // Decodes tokens that start before `limit` (with 16 readable bytes from
  // each token's start, and low enough that the output stays within the
  // buffer). Plain literals and back-references, nearly all tokens of book
  // text, share one path without a branch on which of the two a token is:
  // text interleaves them unpredictably, and a mispredicted branch costs more
  // than the few instructions both kinds run. Each copies 16 bytes to the
  // cursor, from the input for a literal and from the output for a
  // back-reference, and moves the cursor by its length.
  Status fast_tokens(std::size_t limit) {
    const std::uint8_t* ip = in + i;
    const std::uint8_t* const end = in + limit;
    std::uint8_t* op = base + pos;
    while (ip < end) {
      // The 16-byte copy below writes inside the buffer.
      assert(static_cast<std::size_t>(op - out.data()) + kSlack <= out.size());
      const std::uint32_t word = (std::uint32_t{ip[0]} << 8) | ip[1];
      // 0x09-0xBF first bytes are literals and back-references; the rest
      // are space pairs (0xC0-0xFF), literal runs (0x01-0x08) and 0x00.
      if (word - 0x0900u >= 0xB700u) [[unlikely]] {
        const std::uint8_t b = ip[0];
        if (b >= 0xC0) {
          op[0] = 0x20;
          op[1] = b & 0x7F;
          op += 2;
          ++ip;
        } else if (b == 0) {
          *op++ = 0;
          ++ip;
        } else {
          std::memcpy(op, ip + 1, 8);  // b <= 8 bytes, all inside the input window
          op += b;
          ip += b + 1;
        }
        continue;
      }
      const std::size_t is_ref = ip[0] >> 7;
      const std::size_t mask = 0 - is_ref;  // all ones for a back-reference
      const std::size_t dist = (word >> 3) & 0x7FF;
      const std::size_t len = 1 + (((word & 7) + 2) & mask);
      const std::size_t done = static_cast<std::size_t>(op - base);
      // A back-reference whose source overlaps its own output (distance
      // below its length) or starts before the output takes the slow copy.
      if (((dist - len) & mask) > done - len) [[unlikely]] {
        if (dist - 1 >= done) {
          i = static_cast<std::size_t>(ip - in);
          pos = done;
          return std::unexpected(bad_distance(dist));
        }
        for (std::size_t k = 0; k < len; ++k) op[k] = op[k - dist];
      } else {
        // Even odds: the compiler picks the source with a conditional move.
        const std::uint8_t* src = ip;
        if (__builtin_expect_with_probability(is_ref, 1, 0.5)) src = op - dist;
        std::uint8_t chunk[16];
        std::memcpy(chunk, src, 16);
        std::memcpy(op, chunk, 16);
      }
      op += len;
      ip += 1 + is_ref;
    }
    i = static_cast<std::size_t>(ip - in);
    pos = static_cast<std::size_t>(op - base);
    return {};
  }
};

}  // namespace

Status decompress_append(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  Decoder d{input.data(), input.size(), out, start, out.data() + start};
  // Book text rarely expands more than twice; the buffer grows once at most
  // when it does (`reserve_rest`).
  d.grow_to(start + input.size() * 2 + kSlack);
  const std::size_t fast_end = d.n > kInputWindow ? d.n - kInputWindow : 0;
  auto fail = [&](Status s) {
    out.resize(start);
    return s;
  };
  while (d.i < fast_end) {
    if (d.pos < kMinOutput) {
      d.reserve_rest();
      if (auto s = d.careful_token(); !s) return fail(std::move(s));
      continue;
    }
    std::size_t room = out.size() - start - d.pos;
    if (room < kSlack + kMaxExpansion) {
      d.reserve_rest();
      room = out.size() - start - d.pos;
    }
    // Tokens starting before this limit cannot write past the buffer.
    const std::size_t limit = std::min(fast_end, d.i + (room - kSlack) / kMaxExpansion);
    if (auto s = d.fast_tokens(limit); !s) return fail(std::move(s));
  }
  d.reserve_rest();
  // The input's last bytes go through the main loop too, from a copy with
  // room after them for its wide reads. Tokens starting before the last byte
  // have both their bytes in the copy; a literal run reaching past the end
  // leaves the loop beyond it, and is cut off.
  if (d.pos >= kMinOutput && d.n - d.i >= 2) {
    std::uint8_t tail[kTailCopy] = {};
    const std::size_t rest = d.n - d.i;
    std::memcpy(tail, d.in + d.i, rest);
    Decoder t{tail, rest, out, start, d.base, 0, d.pos};
    if (auto s = t.fast_tokens(rest - 1); !s) return fail(std::move(s));
    if (t.i > rest) return fail(std::unexpected(unexpected_end()));
    d.i += t.i;
    d.pos = t.pos;
  }
  while (d.i < d.n)
    if (auto s = d.careful_token(); !s) return fail(std::move(s));
  out.resize(start + d.pos);
  return {};
}

Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out;
  if (auto s = decompress_append(input, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace pellix::mobi::palmdoc
