/*
 * Converts document bytes to UTF-8, from guessing the encoding down to writing single code points.
 * sniff_bom decides in a fixed order: byte-order mark, then valid UTF-8, then the caller's label,
 * and it passes the last case to decode_with. decode_with handles UTF-8, UTF-16, windows-1252 and
 * the two special encodings here and sends the others to decode_legacy, which itself comes back to
 * decode_windows_1252 when no converter is available. The functions keep no state between calls,
 * and malformed input becomes U+FFFD instead of an error.
 */
#include "util/text_decode.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "util/legacy_decoder.hpp"

namespace pellix::util {

// The code point picks the length: U+20AC is below 0x10000, so it becomes the three bytes E2 82
// AC. Surrogates and values above U+10FFFF are not filtered, so callers must replace them first,
// as utf16 does.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Length of the valid UTF-8 sequence at i, or 0.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so none of them
  // counts as a lead byte.
  std::size_t n = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  // Four lead bytes narrow the range of the second byte: E0 and F0 to shut out overlong forms, ED
  // to shut out surrogates, F4 to stay within U+10FFFF.
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (c == 0xED && b(i + 1) > 0x9F) return 0;
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;
  if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
  return n;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_seq(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moving on by one byte keeps a good character that follows a broken lead: C3 41 gives
      // U+FFFD and then "A".
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

// Returns false when a malformed sequence was met (lossy fills `out` anyway).
bool utf16(std::span<const std::uint8_t> b, bool little, std::string& out) {
  bool ok = true;
  auto unit = [&](std::size_t i) -> char32_t {
    return little ? (b[i] | (b[i + 1] << 8)) : ((b[i] << 8) | b[i + 1]);
  };
  std::size_t i = 0;
  for (; i + 1 < b.size(); i += 2) {
    char32_t u = unit(i);
    // A pair needs four bytes from i; a high surrogate without room for its partner falls through
    // to the lone-surrogate case.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      char32_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        // Together with the loop's own step this passes both units of the pair.
        i += 2;
        continue;
      }
    }
    // The unit after a lone surrogate is not consumed, so it is decoded on its own in the next
    // round.
    if (u >= 0xD800 && u <= 0xDFFF) {
      ok = false;
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  // An odd byte count leaves one byte over, which counts as one more malformed sequence.
  if (i < b.size()) {
    ok = false;
    append_utf8(out, 0xFFFD);
  }
  return ok;
}

// Indexed by byte - 0x80. The five bytes with no printable character (81, 8D, 8F, 90, 9D) map to
// the control code of the same value, so no byte yields U+FFFD.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

std::string single_byte(std::span<const std::uint8_t> b, bool latin1_only) {
  std::string out;
  out.reserve(b.size());
  // Outside 0x80 to 0x9F the byte value is the code point. Byte 0x93 reads entry 0x13, U+201C.
  for (auto c : b) append_utf8(out, (c >= 0x80 && c < 0xA0 && !latin1_only) ? kCp1252High[c - 0x80] : c);
  return out;
}

}  // namespace

std::string decode_windows_1252(std::span<const std::uint8_t> bytes) { return single_byte(bytes, false); }

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII, the bulk of markup, are checked eight bytes at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // The mask tests the top bit of all eight bytes at once, whatever the byte order. A hit
      // leaves i in place, so utf8_seq steps through the characters until the fast loop can
      // resume.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    // The fast loop may have used up the input, and utf8_seq must not be called at the end.
    if (i >= s.size()) break;
    std::size_t n = utf8_seq(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view s) { return utf8_lossy(s); }

std::optional<std::string> sniff_xml_encoding(std::span<const std::uint8_t> bytes) {
  // Everything is matched inside the first 100 bytes as they are, a
  // byte-order mark included: a declaration that does not fit there names no
  // encoding.
  std::string_view window(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 100));
  if (window.size() < 5) return std::nullopt;
  auto open = window.find("<?xml");
  if (open == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kKey = "encoding=";
  std::size_t at = std::string_view::npos;
  for (std::size_t i = open; i + kKey.size() <= window.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < kKey.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(window[i + k])) == kKey[k];
    if (same) {
      at = i;
      break;
    }
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t q = at + kKey.size();
  if (q >= window.size() || (window[q] != '"' && window[q] != '\'')) return std::nullopt;
  // The closing quote must be of the same kind as the opening one. An empty pair gives an empty
  // label, not none.
  auto close = window.find(window[q], q + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view label = window.substr(q + 1, close - q - 1);
  if (!is_valid_utf8(label)) return std::nullopt;
  return std::string(label);
}

std::string sniff_bom(std::span<const std::uint8_t> bytes, std::optional<std::string_view> label) {
  auto view = [](std::span<const std::uint8_t> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return utf8_lossy(view(bytes.subspan(3)));
  if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    std::string out;
    // The result can be ignored: malformed units are already U+FFFD in the output.
    utf16(bytes.subspan(2), bytes[0] == 0xFF, out);
    return out;
  }
  // Valid UTF-8 wins over the label, so a document labelled ISO-8859-2 whose bytes are plain ASCII
  // is returned unchanged.
  if (is_valid_utf8(view(bytes))) return std::string(view(bytes));
  // A label no encoding has falls back to windows-1252.
  std::optional<Encoding> named = label ? encoding_for_label(*label) : std::nullopt;
  return decode_with(named.value_or(Encoding::Windows1252), bytes);
}

// No byte-order mark is looked for or removed here: FF FE at the start of Utf16Le input comes out
// as U+FEFF. sniff_bom strips the mark before decoding.
std::string decode_with(Encoding encoding, std::span<const std::uint8_t> bytes) {
  std::string out;
  switch (encoding) {
    case Encoding::Utf8:
      return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    case Encoding::Utf16Le:
      utf16(bytes, true, out);
      return out;
    case Encoding::Utf16Be:
      utf16(bytes, false, out);
      return out;
    case Encoding::Windows1252:
      return single_byte(bytes, false);
    case Encoding::Replacement:
      // Encodings that cannot be decoded safely: the whole input is one error.
      return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Encoding::XUserDefined:
      out.reserve(bytes.size());
      // The upper half lands in the private use area: 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
      for (std::uint8_t b : bytes) append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80u});
      return out;
    default:
      return decode_legacy(encoding, bytes);
  }
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace pellix::util
