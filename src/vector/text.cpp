/*
 * Counts and cuts UTF-8 at lead bytes, passing over continuation bytes (10xxxxxx), so a cut does
 * not split a character.
 */
#include "vector/text.hpp"

#include "core/text.hpp"

namespace vector {

int64_t char_count(std::string_view s) {
  int64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string snippet_of(std::string_view text) {
  constexpr int64_t kMax = 120;
  std::string_view t = core::text::trim_white_space(text);
  int64_t n = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
    // Reached only at a 121st character, so exactly 120 come back whole.
    if (n == kMax) return std::string(t.substr(0, i)) + "\u2026";
    ++n;
  }
  return std::string(t);
}

}  // namespace vector
