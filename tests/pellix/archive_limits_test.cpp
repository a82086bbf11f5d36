// Archive structures that lie about themselves: directory records pointing
// outside the file, entry counts and sizes that do not hold, broken 64-bit
// records, and inflation beyond what an entry declares or a reader allows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "epub/archive.hpp"
#include "io/byte_source.hpp"
#include "pellix/hostile_books.hpp"
#include "pellix/zip_builder.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pellix;
using pellix_test::ZipBuilder;
namespace ep = pellix::import::epub;

io::ByteSource source_of(const std::string& s) { return io::ByteSource::from_bytes({s.begin(), s.end()}); }

void put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& s, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Offsets within an archive of one entry named "x" as the builder writes it.
std::size_t eocd(const std::string& zip) { return zip.size() - 22; }
std::size_t central(const std::string& zip) { return get32(zip, eocd(zip) + 16); }

TEST(PellixArchiveLimits, DirectoryRecordsThatLie) {
  const std::string good = ZipBuilder().add("x", "payload").build();
  struct Case {
    const char* label;
    void (*patch)(std::string&);
    ErrorKind kind;
    const char* message_part;
  };
  std::vector<Case> cases = {
      {"more entries than recorded",
       [](std::string& z) {
         put16(z, eocd(z) + 8, 3);
         put16(z, eocd(z) + 10, 3);
       },
       ErrorKind::InvalidData, "Bad central directory header"},
      {"directory beyond the end", [](std::string& z) { put32(z, eocd(z) + 16, 0x7FFFFFF0); }, ErrorKind::InvalidData,
       "Central directory outside the file"},
      {"directory longer than the file", [](std::string& z) { put32(z, eocd(z) + 12, 0x7FFFFFF0); },
       ErrorKind::Unsupported, "Central directory too large"},
      {"stored size beyond the end", [](std::string& z) { put32(z, central(z) + 20, 0x00FFFFFF); },
       ErrorKind::InvalidData, "Zip entry data outside the file: x"},
      {"spanned archive", [](std::string& z) { put16(z, eocd(z) + 4, 1); }, ErrorKind::Unsupported, "Multi-disk"},
      {"no end record", [](std::string& z) { put32(z, eocd(z), 0); }, ErrorKind::InvalidData, "end of central directory"},
  };
  for (const auto& c : cases) {
    std::string zip = good;
    c.patch(zip);
    auto idx = ep::index_archive(source_of(zip));
    ASSERT_FALSE(idx) << c.label;
    EXPECT_EQ(idx.error().kind, c.kind) << c.label << ": " << idx.error().message;
    EXPECT_NE(idx.error().message.find(c.message_part), std::string::npos) << c.label << ": " << idx.error().message;
  }
}

TEST(PellixArchiveLimits, BrokenZip64Records) {
  ZipBuilder builder;
  builder.zip64 = true;
  builder.add("x", "payload");
  const std::string good = builder.build();
  ASSERT_TRUE(ep::index_archive(source_of(good)));
  const std::size_t locator = good.size() - 22 - 20;

  std::string no_locator = good;
  put32(no_locator, locator, 0);
  auto a = ep::index_archive(source_of(no_locator));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "ZIP64 locator missing");

  std::string bad_record = good;
  put64(bad_record, locator + 8, 0);  // points at the local header instead
  auto b = ep::index_archive(source_of(bad_record));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "ZIP64 end of central directory missing");

  std::string far_record = good;
  put64(far_record, locator + 8, ~std::uint64_t{0} - 8);
  EXPECT_FALSE(ep::index_archive(source_of(far_record)));

  // The entry's 64-bit local offset near the top of the range must not wrap.
  std::string far_entry = good;
  std::size_t cd = static_cast<std::size_t>(good.find(std::string("PK\x01\x02", 4)));
  put64(far_entry, cd + 46 + 1 + 4 + 16, ~std::uint64_t{0} - 10);
  auto d = ep::index_archive(source_of(far_entry));
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message.find("missing data start"), std::string::npos) << d.error().message;
}

TEST(PellixArchiveLimits, InflationStopsAtTheDeclaredSizeOrTheCap) {
  const std::string big(3 << 19, 'a');
  ZipBuilder z;
  z.add("honest", big, true).add("stored", big);
  pellix_test::ZipItem liar;
  liar.name = "liar";
  liar.data = big;
  liar.deflate = true;
  liar.declared_size = 1000;
  z.items.push_back(liar);
  auto src = source_of(z.build());
  auto idx = ep::index_archive(src);
  ASSERT_TRUE(idx) << idx.error().message;

  // Within the declared size and the cap: read whole.
  EXPECT_EQ(ep::read_entry(src, idx->entries, "honest")->size(), big.size());
  // A declared size far below what the stream holds: stopped a little past it.
  auto lie = ep::read_entry(src, idx->entries, "liar");
  ASSERT_FALSE(lie);
  EXPECT_EQ(lie.error().message, "Zip entry too large: liar");
  // A caller's cap below an honest size, deflated or stored.
  for (const char* name : {"honest", "stored"}) {
    auto capped = ep::read_entry_capped(src, idx->entries, name, 1 << 20);
    ASSERT_FALSE(capped) << name;
    EXPECT_EQ(capped.error().kind, ErrorKind::InvalidData) << name;
    EXPECT_EQ(capped.error().message, std::string("Zip entry too large: ") + name);
  }
}

// A zip bomb: a small archive whose entry inflates past what any chapter,
// stylesheet or image of a real book holds (65 MiB of zeros, declared
// honestly) is refused at the cap; a deflated stream longer than the cap
// allows is refused before it is read.
TEST(PellixArchiveLimits, AnEntryPastTheEntryCapIsRefused) {
  const std::string built = pellix_test::zip_bomb(65u << 20).build();
  EXPECT_LT(built.size(), 1u << 20);
  auto src = source_of(built);
  auto idx = ep::index_archive(src);
  ASSERT_TRUE(idx) << idx.error().message;
  auto bomb = ep::read_entry(src, idx->entries, "bomb.xhtml");
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message, "Zip entry too large: bomb.xhtml");

  // Its stored bytes are not even read (nor room made for them).
  ep::EntryMap entries{{"long", {0, 0xFFFFFF00u, 8, 1}}};
  auto refused = ep::read_entry(source_of("tiny"), entries, "long");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Zip entry too large: long");
}

TEST(PellixArchiveLimits, AFileCutShortAfterIndexingFailsTheRead) {
  testing_support::TempDir dir;
  auto path = dir.path() / "book.epub";
  std::string zip = ZipBuilder().add("first", std::string(4000, 'f')).add("second", std::string(4000, 's'), true).build();
  std::ofstream(path, std::ios::binary) << zip;
  auto src = io::ByteSource::open(path);
  ASSERT_TRUE(src);
  auto idx = ep::index_archive(*src);
  ASSERT_TRUE(idx) << idx.error().message;
  std::filesystem::resize_file(path, 2000);
  for (const char* name : {"first", "second"}) {
    auto r = ep::read_entry(*src, idx->entries, name);
    ASSERT_FALSE(r) << name << " read " << r->size() << " bytes";
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidData) << name;
  }
}

}  // namespace
