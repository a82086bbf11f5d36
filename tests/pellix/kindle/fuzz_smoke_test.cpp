// A brief run of the Kindle readers' fuzz entry points in the normal build:
// every seed, then mutations of it made with a fixed random sequence. The
// readers must neither crash nor let an exception out (the sanitizer build
// also catches reads outside their buffers).
#include <gtest/gtest.h>

#include <random>

#include "pellix/kindle/fuzz_seeds.hpp"

namespace {

using pellix_test::kindle::Bytes;

Bytes mutate(Bytes b, std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % (n ? n : 1)); };
  static constexpr std::uint32_t kWords[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF, 192, 24};
  const int ops = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < ops; ++k) {
    switch (rng() % 6) {
      case 0:
        if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(kWords[pick(std::size(kWords))]);
        break;
      case 2:
        if (b.size() >= 4) {
          const std::size_t at = pick(b.size() - 3);
          const std::uint32_t v = kWords[pick(std::size(kWords))];
          for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        }
        break;
      case 3:
        b.resize(pick(b.size() + 1));
        break;
      case 4:
        if (!b.empty()) {
          const std::size_t from = pick(b.size()), len = std::min<std::size_t>(pick(64) + 1, b.size() - from);
          Bytes chunk(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + len));
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), chunk.begin(), chunk.end());
        }
        break;
      default:
        for (std::size_t i = 0, n = pick(16) + 1; i < n; ++i)
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), static_cast<std::uint8_t>(rng()));
        break;
    }
  }
  return b;
}

TEST(MobiFuzzSmoke, SeedsAndMutationsRunCleanly) {
  // Fewer rounds for whole books, which each run through an importer.
  auto rounds = [](const Bytes& seed) { return seed.size() > 4096 ? 40 : 300; };
  std::mt19937 rng(20261217);
  const auto targets = pellix_test::kindle::fuzz_seeds(std::string(ZINTH_SOURCE_DIR) + "/tests/fixtures/kindle");
  ASSERT_EQ(targets.size(), 9u);
  for (const auto& t : targets) {
    SCOPED_TRACE(t.target);
    ASSERT_FALSE(t.seeds.empty());
    for (const auto& seed : t.seeds) {
      ASSERT_FALSE(seed.empty());
      EXPECT_NO_THROW(t.entry(seed));
      EXPECT_NO_THROW(t.entry({}));
      Bytes current = seed;
      for (int i = 0, n = rounds(seed); i < n; ++i) {
        // Mostly fresh mutations of the seed, sometimes a walk away from it.
        current = (i % 4 == 0) ? mutate(current, rng) : mutate(seed, rng);
        EXPECT_NO_THROW(t.entry(current)) << "mutation " << i;
      }
    }
  }
}

}  // namespace
