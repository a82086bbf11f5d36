/*
 * Shortens, lower-cases and tidies UTF-8 text without splitting a valid character. The cutting
 * functions rest on cut_at, which steps through the text with char_len, as normalize_text does.
 */
#include "mcp/text_clamp.hpp"

#include "core/text.hpp"
#include "roam/text_norm.hpp"

namespace mcp::text {

namespace {
constexpr std::string_view kEllipsis = "\u2026";

// Byte length of the character at `i`; an invalid byte counts as one.
size_t char_len(std::string_view s, size_t i, char32_t& cp) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t n = core::text::decode_utf8(s, i, cp);
  // Returning 0 would stall the callers' loops, which add the result to their offset. Only `cp`
  // becomes U+FFFD; callers copy the original byte.
  if (n == 0) {
    cp = 0xFFFD;
    return 1;
  }
  return n;
}

// Byte offsets after the first `n - 1` and the first `n` characters.
struct Cut {
  size_t before_last = 0;
  size_t end = 0;
  bool cut = false;
};
Cut cut_at(std::string_view s, size_t n) {
  Cut c;
  size_t i = 0, count = 0;
  char32_t cp;
  while (i < s.size() && count < n) {
    // For "abc" and n = 2 this ends with before_last 1 and end 2, so clamp_text gives "a…" and
    // clamp_chunk_text "ab…".
    c.before_last = i;
    i += char_len(s, i, cp);
    ++count;
  }
  c.end = i;
  c.cut = i < s.size();
  return c;
}
}  // namespace

std::string_view first_chars(std::string_view s, size_t n, bool* cut) {
  const Cut c = cut_at(s, n);
  if (cut) *cut = c.cut;
  return s.substr(0, c.end);
}

std::string clamp_text(std::string_view s, size_t max) {
  s = core::text::trim_white_space(s);
  const Cut c = cut_at(s, max);
  if (!c.cut) return std::string(s);
  std::string out(s.substr(0, max == 0 ? 0 : c.before_last));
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

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Drops the partly lowered copy and maps the whole input again.
    if (static_cast<unsigned char>(c) >= 0x80) return roam::to_lower_unicode(s);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string normalize_text(std::string_view s) {
  std::string out;
  bool pending_space = false;
  size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    size_t n = char_len(s, i, cp);
    if (core::text::is_white_space(cp)) {
      // Leading white space finds `out` empty and leaves nothing pending; trailing white space
      // stays pending and is never written. " a \t b " becomes "a b".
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
