#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "pellix/kindle/builders.hpp"
#include "mobi/palmdoc.hpp"

namespace {

using namespace pellix_test::kindle;
using pellix::mobi::palmdoc::decompress;
using pellix::mobi::palmdoc::decompress_append;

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
  for (auto search : {MatchSearch::kLastOnly, MatchSearch::kLongest}) {
    for (std::size_t size : {text.size(), std::size_t{4096}, std::size_t{1}}) {
      std::string_view part(text.data(), size);
      Bytes packed = palmdoc_compress(part, search);
      auto r = decompress(packed);
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(std::string(r->begin(), r->end()), part);
    }
  }
  Bytes runs = palmdoc_compress(std::string(20000, 'q'));
  EXPECT_LT(runs.size(), 5000u);  // grows the output well past the reserved twice-the-input
  EXPECT_EQ(decompress(runs)->size(), 20000u);
}

// The decoder copies in wide, overlapping chunks; a byte-at-a-time decoder
// written straight from the token rules must agree with it on output and on
// errors, over streams that mix every token kind, distances near the
// output's start and below a reference's length, and cut-off ends.
Bytes plain_decode(const Bytes& in, std::string& error) {
  Bytes out;
  for (std::size_t i = 0; i < in.size();) {
    const unsigned b = in[i++];
    if (b == 0 || (b >= 0x09 && b <= 0x7F)) {
      out.push_back(static_cast<std::uint8_t>(b));
    } else if (b <= 8) {
      if (b > in.size() - i) return error = "PalmDoc: unexpected end of input", Bytes{};
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i), in.begin() + static_cast<std::ptrdiff_t>(i + b));
      i += b;
    } else if (b >= 0xC0) {
      out.push_back(' ');
      out.push_back(static_cast<std::uint8_t>(b ^ 0x80));
    } else {
      if (i == in.size()) return error = "PalmDoc: unexpected end of input", Bytes{};
      const unsigned c = in[i++];
      const std::size_t dist = ((b & 0x3Fu) << 5) | (c >> 3);
      if (dist == 0 || dist > out.size())
        return error = "PalmDoc: invalid back-reference distance " + std::to_string(dist), Bytes{};
      for (unsigned k = 0; k < (c & 7u) + 3; ++k) out.push_back(out[out.size() - dist]);
    }
  }
  return out;
}

TEST(PalmDoc, AgreesWithAPlainDecoder) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t size = round % 10 == 0 ? rng() % 3000 : rng() % 80;
    Bytes in;
    std::size_t produced = 0;
    while (in.size() < size) {
      switch (rng() % 10) {
        case 0: case 1: case 2: case 3: {
          // Mostly valid distances, some past the output, many short.
          std::size_t limit = std::min<std::size_t>(produced + (rng() % 40 == 0 ? 3 : 0), 2047);
          std::size_t dist = rng() % 3 == 0 ? 1 + rng() % 12 : 1 + rng() % std::max<std::size_t>(limit, 1);
          unsigned len = rng() % 8;
          in.push_back(static_cast<std::uint8_t>(0x80 | (dist >> 5)));
          in.push_back(static_cast<std::uint8_t>(((dist & 0x1F) << 3) | len));
          produced += len + 3;
          break;
        }
        case 4: case 5: case 6: in.push_back(static_cast<std::uint8_t>(0x09 + rng() % 0x77)); ++produced; break;
        case 7: in.push_back(static_cast<std::uint8_t>(0xC0 + rng() % 0x40)); produced += 2; break;
        case 8: {
          unsigned run = 1 + rng() % 8;
          in.push_back(static_cast<std::uint8_t>(run));
          for (unsigned k = 0; k < run; ++k) in.push_back(static_cast<std::uint8_t>(rng()));
          produced += run;
          break;
        }
        default: in.push_back(static_cast<std::uint8_t>(rng())); break;
      }
    }
    if (rng() % 4 == 0 && !in.empty()) in.resize(rng() % in.size());
    // An exact-size heap copy, so that reads past the end are caught by the
    // sanitizers.
    auto exact = std::make_unique<std::uint8_t[]>(in.size());
    std::copy(in.begin(), in.end(), exact.get());
    std::string error;
    const Bytes expected = plain_decode(in, error);
    // Every other round appends to earlier text, which back-references may
    // not reach into.
    const Bytes earlier(round % 2 ? 1 + rng() % 3000 : 0, 'e');
    Bytes out = earlier;
    auto r = decompress_append(std::span<const std::uint8_t>(exact.get(), in.size()), out);
    if (error.empty()) {
      ASSERT_TRUE(r) << "round " << round << ": " << r.error().message;
      ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(earlier.size()), earlier.begin()))
          << "round " << round;
      ASSERT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(earlier.size()), out.end()), expected)
          << "round " << round;
    } else {
      ASSERT_FALSE(r) << "round " << round;
      ASSERT_EQ(r.error().message, error) << "round " << round;
      ASSERT_EQ(out, earlier) << "round " << round;  // left as it was
    }
  }
}

}  // namespace
