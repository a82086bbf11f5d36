#include "compiler/white_space.hpp"

#include <cstdint>

namespace pellix::compiler {

namespace {

// Decodes one UTF-8 character at `i` (advancing `i`); a malformed byte is
// taken alone and answered as U+FFFD, which is not white space.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

// The length of the white-space character starting at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
  if (b0 != 0xC2 && b0 != 0xE1 && b0 != 0xE2 && b0 != 0xE3) return 0;  // no White_Space elsewhere
  std::size_t j = i;
  return is_white_space(next_char(s, j)) ? j - i : 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  // Scan forward so that multi-byte characters are read whole; remember the
  // end of the last character that is not white space.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < s.size()) {
    const std::size_t n = space_at(s, i);
    if (n > 0) {
      i += n;
    } else {
      next_char(s, i);
      end = i;
    }
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_piece = false;
  while (i < s.size()) {
    const std::size_t n = space_at(s, i);
    if (n > 0) {
      if (in_piece) pieces.push_back(s.substr(start, i - start));
      in_piece = false;
      i += n;
    } else {
      if (!in_piece) start = i;
      in_piece = true;
      next_char(s, i);
    }
  }
  if (in_piece) pieces.push_back(s.substr(start));
  return pieces;
}

bool is_all_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = space_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace pellix::compiler
