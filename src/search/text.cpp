/*
 * Walks UTF-8 text one code point at a time to trim, split, shorten and test it. Every loop moves
 * through next_code_point, which advances by at least one byte, so malformed input cannot stall
 * it. The string helpers return views into their argument, whose bytes have to outlive them.
 */
#include "search/text.hpp"

namespace search::text {

// Needs pos < s.size(), which the callers check first.
char32_t next_code_point(std::string_view s, size_t& pos) {
  char32_t cp = 0;
  const size_t len = core::text::decode_utf8(s, pos, cp);
  if (len == 0) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  size_t pos = 0;
  // Leading whitespace.
  while (pos < s.size()) {
    size_t at = pos;
    if (!is_white_space(next_code_point(s, pos))) {
      begin = at;
      break;
    }
    begin = pos;
  }
  // Trailing whitespace: the end of the last non-whitespace code point.
  size_t end = begin;
  // The text is only decoded forwards, so the end takes a second pass: for " a b " begin is 1 and
  // end stops at 4.
  pos = begin;
  while (pos < s.size()) {
    if (!is_white_space(next_code_point(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  // npos means no piece is open; one still open at the end is added after the loop.
  size_t start = std::string_view::npos;
  while (pos < s.size()) {
    size_t at = pos;
    if (is_white_space(next_code_point(s, pos))) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string_view prefix_code_points(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); ++i) next_code_point(s, pos);
  return s.substr(0, pos);
}

}  // namespace search::text

namespace search::repo {

bool is_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2EBEF);
}

bool contains_han(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    if (is_han(text::next_code_point(s, pos))) return true;
  }
  return false;
}

}  // namespace search::repo
