#include "mcp/text_clamp.hpp"

#include "core/text.hpp"

namespace mcp::text {

namespace {
constexpr std::string_view kEllipsis = "\u2026";

// Byte length of the character at `i`; an invalid byte counts as one.
size_t char_len(std::string_view s, size_t i, char32_t& cp) {
  size_t n = core::text::decode_utf8(s, i, cp);
  if (n == 0) {
    cp = 0xFFFD;
    return 1;
  }
  return n;
}
}  // namespace

std::string_view first_chars(std::string_view s, size_t n, bool* cut) {
  size_t i = 0, count = 0;
  char32_t cp;
  while (i < s.size() && count < n) {
    i += char_len(s, i, cp);
    ++count;
  }
  if (cut) *cut = i < s.size();
  return s.substr(0, i);
}

std::string clamp_text(std::string_view s, size_t max) {
  s = core::text::trim_white_space(s);
  bool cut = false;
  first_chars(s, max, &cut);
  if (!cut) return std::string(s);
  std::string out(first_chars(s, max == 0 ? 0 : max - 1));
  out += kEllipsis;
  return out;
}

std::string clamp_snippet(std::string_view s) {
  auto [text, truncated] = clamp_chunk_text(s, 120);
  return text;
}

std::pair<std::string, bool> clamp_chunk_text(std::string_view s, size_t max) {
  s = core::text::trim_white_space(s);
  bool cut = false;
  std::string out(first_chars(s, max, &cut));
  if (cut) out += kEllipsis;
  return {std::move(out), cut};
}

std::string normalize_text(std::string_view s) {
  std::string out;
  bool pending_space = false;
  size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    size_t n = char_len(s, i, cp);
    if (core::text::is_white_space(cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace mcp::text
