#include <gtest/gtest.h>

#include <random>

#include "pellix/kindle/builders.hpp"
#include "mobi/palmdoc.hpp"

namespace {

using namespace pellix_test::kindle;
using pellix::mobi::palmdoc::decompress;

TEST(PalmDoc, Tokens) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  Bytes all_plain;
  all_plain.push_back(0);
  for (int b = 0x09; b <= 0x7F; ++b) all_plain.push_back(static_cast<std::uint8_t>(b));
  for (const auto& c : std::vector<Case>{
           {{}, {}},
           {{0x41, 0xC2}, {0x41, 0x20, 0x42}},                  // space pair
           {all_plain, all_plain},                             // literals pass through
           {{0x03, 0x80, 0xFF, 0x01}, {0x80, 0xFF, 0x01}},      // literal run
           {{0x41, 0x80, 0x0F}, Bytes(11, 0x41)},               // distance 1, length 10: the byte repeated
           {{'a', 'b', 'c', 0x80, 0x18}, bytes_of("abcabc")},   // distance 3, length 3
           {{'a', 'b', 0x80, 0x17}, bytes_of("abababababab")},  // distance 2, length 10 (overlapping)
       }) {
    auto r = decompress(c.in);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.out);
  }
}

TEST(PalmDoc, Errors) {
  struct Case {
    Bytes in;
    const char* message;
  };
  for (const auto& c : std::vector<Case>{
           {{0x80, 0x08}, "PalmDoc: invalid back-reference distance 1"},  // nothing output yet
           {{'a', 0x80, 0x10}, "PalmDoc: invalid back-reference distance 2"},
           {{'a', 0x80, 0x00}, "PalmDoc: invalid back-reference distance 0"},
           {{'a', 0x80}, "PalmDoc: unexpected end of input"},
           {{0x08, 1, 2, 3, 4, 5, 6, 7}, "PalmDoc: unexpected end of input"},
       }) {
    auto r = decompress(c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().kind, pellix::ErrorKind::InvalidData);
  }
}

// Our compressor's output, over text that exercises every token kind and an
// output many times the input, comes back unchanged.
TEST(PalmDoc, RoundTripsOurCompressor) {
  std::mt19937 rng(7);
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    switch (rng() % 5) {
      case 0: text += " word"; break;
      case 1: text += "\xC3\xA9t\xC3\xA9 "; break;
      case 2: text.push_back(static_cast<char>(rng() % 256)); break;
      case 3: text += std::string(1 + rng() % 40, 'z'); break;
      default: text += "<p class=\"x\">Lorem ipsum dolor sit amet</p>\n"; break;
    }
  }
  for (std::size_t size : {text.size(), std::size_t{4096}, std::size_t{1}}) {
    std::string_view part(text.data(), size);
    Bytes packed = palmdoc_compress(part);
    auto r = decompress(packed);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(std::string(r->begin(), r->end()), part);
  }
  Bytes runs = palmdoc_compress(std::string(20000, 'q'));
  EXPECT_LT(runs.size(), 5000u);  // grows the output well past the reserved twice-the-input
  EXPECT_EQ(decompress(runs)->size(), 20000u);
}

}  // namespace
