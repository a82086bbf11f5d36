// Strings written into replies: the escaping as defined byte by byte (quote,
// backslash, the short escapes, other bytes below 0x20 as \u00xx, every
// other byte as it is, invalid UTF-8 included), with the byte that needs it
// at every place of a word and around the words' ends.
#include <gtest/gtest.h>

#include <string>

#include "core/json_text.hpp"

namespace {

std::string escaped_byte_by_byte(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\b') out += "\\b";
    else if (c == '\f') out += "\\f";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20) out += std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

TEST(JsonText, StringsAreEscapedWhereverTheByteFalls) {
  // Plain bytes next to the ones that need an escape, and bytes that a word
  // test could mistake for them (0x20, 0x21, 0x5b, 0x5d, 0x7f, 0x80, 0xff).
  const std::string specials = std::string("\0\x01\x1f\"\\\b\n\t", 8);
  const std::string lookalikes = "\x20\x21\x5b\x5d\x7f\x80\xff\xc3";
  std::string written;
  for (size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u}) {
    for (size_t at = 0; at < length; ++at) {
      for (char c : specials + lookalikes) {
        std::string s(length, 'a');
        s[at] = c;
        if (at + 1 < length) s[length - 1] = '\x7f';
        written.clear();
        core::json::append_string(written, s);
        ASSERT_EQ(written, escaped_byte_by_byte(s)) << "length " << length << " at " << at << " byte "
                                                    << static_cast<int>(static_cast<unsigned char>(c));
      }
    }
  }
  // Every byte value once, and runs of escapes.
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string more[] = {all, std::string(20, '"'), std::string(19, '\n') + "tail", "\xe4\xb8\xad\xe6\x96\x87 text"};
  for (const std::string& s : more) {
    written.clear();
    core::json::append_string(written, s);
    EXPECT_EQ(written, escaped_byte_by_byte(s));
  }
}

TEST(JsonText, IntegersAtTheirLimits) {
  core::json::Writer w;
  w.begin_array().i64(0).i64(-1).i64(INT64_MIN).i64(INT64_MAX).u64(UINT64_MAX).end_array();
  EXPECT_EQ(w.take(), "[0,-1,-9223372036854775808,9223372036854775807,18446744073709551615]");
}

}  // namespace
