/*
 * Checks the UTF-8 decoder, the encoder and the white space test. Decoding answers the number of
 * bytes used, or 0 for a malformed sequence, and hands the code point back through its last
 * argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

TEST(CoreText, DecodeAcceptsOnlyStrictUtf8) {
  struct Case {
    std::string bytes;
    size_t len;  // 0: refused
    char32_t cp;
  };
  const Case cases[] = {
      {"a", 1, U'a'},
      {"\xC3\xA9", 2, U'\u00E9'},
      {"\xE3\x80\x80", 3, U'\u3000'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
      {"\x80", 0, 0},              // stray continuation byte
      {"\xC3", 0, 0},              // cut short
      {"\xE3\x80" "a", 0, 0},      // continuation missing
      {"\xC0\xAF", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(core::text::decode_utf8(c.bytes, 0, cp), c.len) << c.bytes;
    // The code point is compared only for accepted input; nothing is asked of it after a refusal.
    if (c.len != 0) EXPECT_EQ(cp, c.cp) << c.bytes;
  }
}

TEST(CoreText, EncodeRoundTripsAndWhiteSpace) {
  // These sit on the edges where the encoded length changes: U+007F takes one byte, U+0080 two,
  // U+0800 three and U+10000 four.
  for (char32_t cp : {U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    std::string out;
    core::text::append_utf8(out, cp);
    char32_t back = 0;
    EXPECT_EQ(core::text::decode_utf8(out, 0, back), out.size());
    EXPECT_EQ(back, cp);
  }
  for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u200A', U'\u2029', U'\u202F',
                     U'\u3000'}) {
    EXPECT_TRUE(core::text::is_white_space(c)) << static_cast<uint32_t>(c);
  }
  // U+200B, U+FEFF and U+180E are invisible, but Unicode does not give them the White_Space
  // property.
  for (char32_t c : {U'\u200B', U'\uFEFF', U'\u180E', U'a', U'\u0008'}) {
    EXPECT_FALSE(core::text::is_white_space(c)) << static_cast<uint32_t>(c);
  }
}
