// The PalmDB, header, trailing-entry and PalmDoc readers over books made by
// Debian's converter from our own EPUB; the text they assemble must equal the
// reference dump kept beside each book.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "io/byte_source.hpp"
#include "mobi/header.hpp"
#include "mobi/palmdoc.hpp"
#include "mobi/trailing.hpp"
#include "util/pdb.hpp"

namespace {

using namespace pellix::mobi::headers;

std::string fixture_path(const std::string& name) { return std::string(ZINTH_SOURCE_DIR) + "/tests/fixtures/kindle/" + name; }

// Reads in binary so that line endings reach the comparison unchanged. A file that can't be opened
// gives an empty string, which the dump test takes as a missing dump.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct OpenedBook {
  pellix::io::ByteSource source;
  pellix::util::PdbHeader pdb;
  Kf8Start kf8;

  // `i` counts from `start`, not from the file's beginning: with `start` 0, `i` 0 is the file's
  // first header, and with the KF8 part's start it is that part's own header.
  auto record(std::uint64_t start, std::uint64_t i) const {
    return pellix::util::read_kf8_record(pdb, source.len(), source, start, i);
  }
};

OpenedBook open_book(const std::string& name) {
  auto source = pellix::io::ByteSource::open(fixture_path(name));
  EXPECT_TRUE(source);
  auto pdb = pellix::util::read_pdb_header(*source);
  EXPECT_TRUE(pdb);
  // `kf8` stays at its default for now, because finding it needs `record()`, which uses only the
  // source and the PalmDB header.
  OpenedBook book{*source, *pdb, {}};
  auto r0 = book.record(0, 0);
  auto h = parse_mobi_header(*r0);
  auto exth = pellix::mobi::parser::read_exth(*r0, *h);
  auto kf8 = find_kf8_start(h->version, exth, pdb->num_records,
                            [&](std::uint64_t i) { return book.record(0, i); });
  EXPECT_TRUE(kf8);
  book.kf8 = *kf8;
  return book;
}

// Decompresses the text records that follow record `start`.
std::string assembled_text(const OpenedBook& book, std::uint64_t start) {
  // Each part of a combined book has its own header, so the record count and trailing flags must
  // come from the part being read.
  auto header = parse_mobi_header(*book.record(start, 0));
  EXPECT_TRUE(header);
  EXPECT_EQ(header->compression, Compression::PalmDoc);
  std::string text;
  // Record 0 is the header, so text runs from 1 up to and including the count: a count of 3 reads
  // records 1, 2 and 3.
  for (std::uint64_t i = 1; i <= header->text_record_count; ++i) {
    auto record = book.record(start, i);
    EXPECT_TRUE(record);
    // The trailing bytes lie outside the compressed text, so they must go before decompression or
    // they would be decoded as PalmDoc codes.
    auto body = pellix::mobi::parser::strip_trailing_entries(*record, header->extra_data_flags);
    auto plain = pellix::mobi::palmdoc::decompress(body);
    EXPECT_TRUE(plain) << "record " << i << ": " << plain.error().message;
    if (plain) text.append(plain->begin(), plain->end());
  }
  return text;
}

TEST(CalibreFixtures, HeadersAndMetadata) {
  struct Case {
    const char* file;
    Kf8Start::Kind kf8;
    std::uint32_t version;
  };
  // The combined file expects version 6 because record 0 belongs to its MOBI6 part; the KF8 part
  // begins at a later record.
  for (auto c : {Case{"book.mobi", Kf8Start::Kind::None, 6}, Case{"book-both.mobi", Kf8Start::Kind::AtRecord, 6},
                 Case{"book.azw3", Kf8Start::Kind::WholeFile, 8}}) {
    SCOPED_TRACE(c.file);
    auto book = open_book(c.file);
    EXPECT_EQ(book.kf8.kind, c.kf8);
    auto r0 = book.record(0, 0);
    auto h = parse_mobi_header(*r0);
    EXPECT_EQ(h->version, c.version);
    EXPECT_EQ(h->encryption, 0);
    EXPECT_EQ(h->text_encoding, TextEncoding::Utf8);
    // Several text records and nonzero flags make sure the fixtures exercise joining records and
    // stripping trailing entries.
    EXPECT_GT(h->text_record_count, 1);
    EXPECT_NE(h->extra_data_flags, 0);
    EXPECT_EQ(h->full_name, "The Lighthouse Keeper\xE2\x80\x99s Ledger");
    auto exth = pellix::mobi::parser::read_exth(*r0, *h);
    ASSERT_TRUE(exth);
    EXPECT_EQ(exth->publisher, "Harbour Lamp Press");
    EXPECT_EQ(exth->language, "en");
    EXPECT_TRUE(exth->cover_offset);
    EXPECT_FALSE(exth->authors.empty());
    if (c.version == 8) {
      EXPECT_NE(h->skeleton_index, kNoIndex);
      EXPECT_NE(h->fragment_index, kNoIndex);
      EXPECT_NE(h->fdst_index, kNoIndex);
    }
  }
}

TEST(CalibreFixtures, AssembledTextMatchesTheReferenceDump) {
  struct Case {
    const char* file;
    bool kf8_part;
    const char* dump;
  };
  for (auto c : {Case{"book.mobi", false, "book.mobi.rawml"}, Case{"book-both.mobi", false, "book-both.mobi.kf7.rawml"},
                 Case{"book-both.mobi", true, "book-both.mobi.rawml"}, Case{"book.azw3", true, "book.azw3.rawml"}}) {
    SCOPED_TRACE(c.dump);
    std::string expected = slurp(fixture_path(c.dump));
    // The skip returns from the test body, so the cases after this one don't run either.
    if (expected.empty()) GTEST_SKIP() << "no reference dump";
    auto book = open_book(c.file);
    std::uint64_t start = c.kf8_part ? book.kf8.record : 0;
    EXPECT_EQ(assembled_text(book, start), expected);
  }
}

}  // namespace
