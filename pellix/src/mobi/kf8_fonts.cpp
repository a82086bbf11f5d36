/*
 * Unpacks embedded fonts from FONT records and converts between font numbers and asset paths. Both
 * record functions go through read_header, then check the data offset themselves, then take the
 * mask off with unmasked, and inflate last, since the mask lies over the compressed bytes.
 * decode_font_record needs the full zlib stream, while font_record_extension settles for the first
 * four bytes and so works on a truncated record.
 */
#include "mobi/kf8_fonts.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "util/big_endian.hpp"

namespace pellix::mobi {

namespace {

constexpr std::size_t kHeaderLen = 24;
constexpr std::size_t kMaskedBytes = 1040;
constexpr std::uint32_t kCompressed = 1;
constexpr std::uint32_t kMasked = 2;

struct FontHeader {
  std::uint64_t size;
  std::uint32_t flags;
  std::uint64_t data_offset;
  std::uint64_t key_len;
  std::uint64_t key_offset;
};

// The size test comes first because the last field read ends at byte 24. The key's range is
// checked only when the mask flag is set; data_offset is left to the callers.
std::optional<FontHeader> read_header(std::span<const std::uint8_t> r) {
  if (r.size() < kHeaderLen || !is_font_record(r)) return std::nullopt;
  FontHeader h{util::be32(r, 4), util::be32(r, 8), util::be32(r, 12), util::be32(r, 16), util::be32(r, 20)};
  if (h.flags & kMasked) {
    if (h.key_len == 0) return std::nullopt;
    // Subtracting after the first test keeps the sum of offset and length out of the comparison.
    if (h.key_offset > r.size() || h.key_len > r.size() - h.key_offset) return std::nullopt;
  }
  return h;
}

// The stored data with the mask taken off; `data_end` bounds it (the whole
// record, or a prefix of it).
std::vector<std::uint8_t> unmasked(std::span<const std::uint8_t> r, const FontHeader& h) {
  // Needs data_offset <= r.size(), which both callers check first.
  std::vector<std::uint8_t> data(r.begin() + static_cast<std::ptrdiff_t>(h.data_offset), r.end());
  if (h.flags & kMasked) {
    auto key = r.subspan(h.key_offset, h.key_len);
    const std::size_t n = std::min(data.size(), kMaskedBytes);
    // The key restarts as it runs out: with a 16-byte key, byte 16 uses key[0] again. read_header
    // refuses an empty key, so the modulo never divides by zero.
    for (std::size_t i = 0; i < n; ++i) data[i] ^= key[i % key.size()];
  }
  return data;
}

// Ties inflateEnd to scope, so every return in inflate_data frees zlib's state. Copying is off
// because two copies would release the same state.
struct Inflater {
  z_stream z{};
  bool ready = false;
  Inflater() { ready = inflateInit(&z) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Inflates `in` into at most `limit` bytes. `complete` asks for the whole
// stream; otherwise whatever comes out before the input or the room runs
// out is returned.
std::optional<std::vector<std::uint8_t>> inflate_data(std::span<const std::uint8_t> in, std::uint64_t limit,
                                                      bool complete, bool* too_large) {
  Inflater inf;
  if (!inf.ready) return std::nullopt;
  std::vector<std::uint8_t> out;
  inf.z.next_in = const_cast<Bytef*>(in.data());
  inf.z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
  std::uint8_t buf[16384];
  for (;;) {
    inf.z.next_out = buf;
    inf.z.avail_out = sizeof buf;
    const int rc = inflate(&inf.z, Z_NO_FLUSH);
    const std::size_t got = sizeof buf - inf.z.avail_out;
    // Tested before appending, so `out` never grows past `limit`. With a limit of 4, a first round
    // that yields 16384 bytes keeps just 4.
    if (out.size() + got > limit) {
      if (!complete) {
        out.insert(out.end(), buf, buf + (limit - out.size()));
        return out;
      }
      if (too_large) *too_large = true;
      return std::nullopt;
    }
    out.insert(out.end(), buf, buf + got);
    if (rc == Z_STREAM_END) return out;
    // No progress is possible without more input, so the stream was cut off before its end marker.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && got == 0 && inf.z.avail_in == 0)) {
      if (complete) return std::nullopt;  // the stream stops short
      return out;
    }
    // Corrupt data lands here; a prefix request still gets the bytes appended so far.
    if (rc != Z_OK) return complete ? std::nullopt : std::optional(out);
  }
}

const char* font_extension(std::span<const std::uint8_t> b) {
  // Compares four raw bytes, as the first signature contains zero bytes that would end a string
  // comparison.
  auto starts = [&](const char* sig) { return b.size() >= 4 && std::memcmp(b.data(), sig, 4) == 0; };
  if (starts("\x00\x01\x00\x00") || starts("true")) return "ttf";
  if (starts("OTTO")) return "otf";
  if (starts("wOFF")) return "woff";
  if (starts("wOF2")) return "woff2";
  return nullptr;
}

}  // namespace

bool is_font_record(std::span<const std::uint8_t> r) { return r.size() >= 4 && std::memcmp(r.data(), "FONT", 4) == 0; }

Result<std::vector<std::uint8_t>> decode_font_record(std::span<const std::uint8_t> r) {
  auto h = read_header(r);
  if (!h || h->data_offset > r.size()) return std::unexpected(Error::invalid_data("Invalid FONT record"));
  const std::string too_large = "Font exceeds " + std::to_string(kMaxFontSize >> 20) + " MiB";
  auto data = unmasked(r, *h);
  if (!(h->flags & kCompressed)) {
    if (data.size() > kMaxFontSize) return std::unexpected(Error::invalid_data(too_large));
    return data;
  }
  // The declared size only permits an early refusal; the limit passed to inflate_data bounds the
  // real output.
  if (h->size > kMaxFontSize) return std::unexpected(Error::invalid_data(too_large));
  bool over = false;
  auto out = inflate_data(data, kMaxFontSize, true, &over);
  if (!out) return std::unexpected(Error::invalid_data(over ? too_large : "Font data is corrupt"));
  return std::move(*out);
}

std::optional<std::string> font_record_extension(std::span<const std::uint8_t> r) {
  auto h = read_header(r);
  if (!h || h->data_offset > r.size()) return std::nullopt;
  auto data = unmasked(r, *h);
  if (h->flags & kCompressed) {
    auto head = inflate_data(data, 4, false, nullptr);
    if (!head) return std::nullopt;
    data = std::move(*head);
  }
  const char* ext = font_extension(data);
  if (!ext) return std::nullopt;
  return ext;
}

std::string font_asset_path(std::uint64_t number, const std::string& ext) {
  char buf[48];
  // Four digits is a minimum width: 7 gives "fonts/font_0007." and 12345 keeps all its digits.
  std::snprintf(buf, sizeof buf, "fonts/font_%04llu.", static_cast<unsigned long long>(number));
  return buf + ext;
}

std::optional<std::uint64_t> font_number(std::string_view path) {
  constexpr std::string_view prefix = "fonts/font_";
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view digits = path.substr(prefix.size());
  digits = digits.substr(0, digits.find('.'));
  // Nineteen digits stay below 2^64, so the loop cannot overflow.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

}  // namespace pellix::mobi
