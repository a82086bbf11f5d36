/*
 * Checks how many bytes of a text record remain once the trailing data announced by its flags is
 * removed. Entries are taken off from the end of the record first, and the overlap bytes of flag
 * 0x0001 last.
 */
#include <gtest/gtest.h>

#include "pellix/kindle/builders.hpp"
#include "mobi/trailing.hpp"

namespace {

using namespace pellix_test::kindle;
using pellix::mobi::parser::strip_trailing_entries;

std::size_t kept(const Bytes& record, std::uint16_t flags) { return strip_trailing_entries(record, flags).size(); }

// The length includes the tail, so it must not be smaller than the tail.
Bytes ending_in(std::size_t len, std::initializer_list<std::uint8_t> tail) {
  Bytes b(len - tail.size(), 'x');
  b.insert(b.end(), tail);
  return b;
}

TEST(TrailingEntries, SizesAndFlags) {
  struct Case {
    const char* what;
    Bytes record;
    std::uint16_t flags;
    std::size_t kept;
  };
  // Sizes are read backwards, seven bits a byte, up to a byte with its top bit set or four bytes,
  // and include themselves. Thus 0x81 0x05 is 128 + 5 = 133, leaving 67 of 200. An overlap byte of
  // 2 removes 3 bytes.
  for (const auto& c : std::vector<Case>{
           {"no flags", ending_in(10, {0x83}), 0, 10},
           {"empty record", {}, 0x0002, 0},
           {"one-byte size", ending_in(10, {0x83}), 0x0002, 7},
           {"two-byte size 133", ending_in(200, {0x81, 0x05}), 0x0002, 67},
           {"size beyond the record", ending_in(100, {0x81, 0x05}), 0x0002, 100},
           {"size 0 removes nothing, twice", ending_in(10, {0x80}), 0x0006, 10},
           {"two entries", ending_in(10, {'y', 0x82, 0x81}), 0x0006, 7},
           {"four bytes without a top bit", ending_in(0x204081 + 4, {0x01, 0x01, 0x01, 0x01}), 0x0002, 4},
           {"overlap 0x02", ending_in(10, {0x02}), 0x0001, 7},
           {"overlap 0x00", ending_in(10, {0x00}), 0x0001, 9},
           {"overlap longer than the rest", {0x03}, 0x0001, 1},
           {"entry then overlap", ending_in(10, {0x01, 0x81}), 0x0003, 7},
           {"entry eats everything", ending_in(3, {0x83}), 0x0006, 0},
       }) {
    EXPECT_EQ(kept(c.record, c.flags), c.kept) << c.what;
  }
}

TEST(TrailingEntries, StripsWhatTheBuilderAdds) {
  std::string text = "caf\xC3\xA9 au lait ";
  for (std::uint16_t flags : {0x0001, 0x0002, 0x0003, 0x0007, 0x8003, 0xFFFF}) {
    // Four-byte records put a boundary inside the two-byte é, so a wrongly stripped overlap would
    // lose or repeat a byte.
    auto records = build_text_records(text, {.compress = false, .record_size = 4, .extra_data_flags = flags});
    std::string joined;
    for (const auto& r : records) {
      auto body = strip_trailing_entries(r, flags);
      joined.append(body.begin(), body.end());
    }
    EXPECT_EQ(joined, text) << flags;
  }
}

}  // namespace
