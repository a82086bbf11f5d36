/*
 * Builds small PDB files in memory and checks how their header and records are read back. The
 * header is parsed first, giving the name, record count and offsets, and the record readers then
 * use those offsets together with the source and its length. Several tests cut or patch the built
 * bytes to reach edge cases, so they depend on the exact layout: a 78-byte fixed part, then 8
 * bytes per record. The last two tests check the record tag classifier and the text decoder on raw
 * bytes alone.
 */
#include <gtest/gtest.h>

#include "io/byte_source.hpp"
#include "pellix/kindle/builders.hpp"
#include "mobi/record_kinds.hpp"
#include "util/pdb.hpp"
#include "util/text_decode.hpp"

namespace {

using namespace pellix_test::kindle;
using pellix::util::parse_pdb_header;
using pellix::util::read_kf8_record;
using pellix::util::read_record;

// The payloads are 4, 5 and 11 bytes. With the table ending at 102 and two more bytes before the
// data, the records start at 104, 108 and 113, and the file ends at 124.
Bytes three_records() { return build_pdb({.records = {bytes_of("zero"), bytes_of("one!!"), bytes_of("last record")}}); }

TEST(PdbHeader, ReadsNameCountAndOffsets) {
  Bytes file = three_records();
  auto h = parse_pdb_header(file);
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->name, "Test_Book");
  EXPECT_EQ(h->num_records, 3);
  // Three table entries of 8 bytes follow the fixed part, so the header ends at 102. The two bytes
  // after it are not counted, though the first record starts only after them.
  EXPECT_EQ(h->header_end, 78u + 24);
  ASSERT_EQ(h->record_offsets.size(), 3u);
  EXPECT_EQ(h->record_offsets[0], 78u + 24 + 2);
  EXPECT_EQ(h->record_offsets[2], h->record_offsets[1] + 5);
}

TEST(PdbHeader, EmptyRecordListAndNameFieldEdges) {
  Bytes file = build_pdb({.records = {}});
  // Cutting to 78 bytes leaves the fixed part alone, which is enough for a file that declares no
  // records.
  file.resize(78);
  auto h = parse_pdb_header(file);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->record_offsets.empty());
  EXPECT_EQ(h->header_end, 78u);

  std::fill(file.begin(), file.begin() + 32, 'N');  // no NUL: all 32 bytes
  // Three bytes precede the bad one and 28 follow it, which together fill the 32-byte field. The
  // bad byte becomes one three-byte character and the text after it is kept.
  file[3] = 0xFF;                                    // invalid UTF-8 becomes U+FFFD
  EXPECT_EQ(parse_pdb_header(file)->name, "NNN\xEF\xBF\xBD" + std::string(28, 'N'));
  // The name ends at the first NUL, so the bytes still standing behind it do not show.
  file[0] = 0;
  EXPECT_EQ(parse_pdb_header(file)->name, "");
}

TEST(PdbHeader, TypeAndCreator) {
  struct Case {
    const char* type_creator;
    bool accepted;
  };
  // Letter case is ignored for TEXTREAD but matters for BOOKMOBI. The error repeats the eight
  // characters as they stood in the file.
  for (auto c : {Case{"BOOKMOBI", true}, Case{"TEXtREAd", true}, Case{"textread", true}, Case{"BOOKmOBI", false},
                 Case{"ZIPxFILE", false}}) {
    Bytes file = build_pdb({.type_creator = c.type_creator, .records = {}});
    auto h = parse_pdb_header(file);
    EXPECT_EQ(h.has_value(), c.accepted) << c.type_creator;
    if (!c.accepted) {
      EXPECT_EQ(h.error().message, std::string("Unknown book type: ") + c.type_creator);
    }
  }
}

TEST(PdbHeader, ShortInputs) {
  Bytes file = three_records();
  EXPECT_EQ(parse_pdb_header(std::span(file).first(77)).error().message, "PDB header too short");
  // At 101 bytes the fixed part is whole, but the third table entry lacks its last byte. That
  // gives a different message from a file too short for the fixed part.
  auto truncated = parse_pdb_header(std::span(file).first(78 + 8 * 3 - 1));
  EXPECT_EQ(truncated.error().message, "PDB header truncated");
  EXPECT_EQ(truncated.error().kind, pellix::ErrorKind::InvalidData);
}

TEST(PdbRecords, ReadsEachRecordAndTheLastToTheFileEnd) {
  auto source = pellix::io::ByteSource::from_bytes(three_records());
  auto h = pellix::util::read_pdb_header(source);
  ASSERT_TRUE(h);
  // No following offset marks where the last record ends, so the readers take the file length:
  // record 2 runs from 113 to 124.
  std::uint64_t len = source.len();
  EXPECT_EQ(*read_record(*h, len, source, 0), bytes_of("zero"));
  EXPECT_EQ(*read_record(*h, len, source, 1), bytes_of("one!!"));
  EXPECT_EQ(*read_record(*h, len, source, 2), bytes_of("last record"));
  EXPECT_EQ(read_record(*h, len, source, 3).error().message, "Record index 3 out of bounds");
  // The record number is start plus index, so 1 and 1 give record 2. Below, 2 and 1 give 3, and
  // the message names that sum rather than the index passed in.
  EXPECT_EQ(*read_kf8_record(*h, len, source, 1, 1), bytes_of("last record"));
  EXPECT_EQ(read_kf8_record(*h, len, source, 2, 1).error().message, "Record index 3 out of bounds");
}

TEST(PdbRecords, HostileOffsets) {
  Bytes file = three_records();
  // Record 1 claims to end (where record 2 starts) before it begins.
  put_be32(file, 78 + 8 * 2, 10);
  auto source = pellix::io::ByteSource::from_bytes(file);
  auto h = pellix::util::read_pdb_header(source);
  ASSERT_TRUE(h);
  auto bad = read_record(*h, source.len(), source, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, pellix::ErrorKind::InvalidData);
  // Offsets far past the file: nothing is read or allocated for record 1,
  // and the last record, which would end at the file's end before its start,
  // is refused.
  put_be32(file, 78 + 8 * 1, 0xFFFFFF00);
  // The two offsets are in order and 240 bytes apart, so only comparing them with the file length
  // shows that record 1 has no bytes to read.
  put_be32(file, 78 + 8 * 2, 0xFFFFFFF0);
  source = pellix::io::ByteSource::from_bytes(file);
  // The header has to be parsed again, since the earlier one holds the offsets from before this
  // patch.
  h = pellix::util::read_pdb_header(source);
  auto far = read_record(*h, source.len(), source, 1);
  ASSERT_TRUE(far);
  EXPECT_TRUE(far->empty());
  EXPECT_FALSE(read_record(*h, source.len(), source, 2));
  // Start and index from the file cannot wrap around.
  EXPECT_FALSE(read_kf8_record(*h, source.len(), source, UINT64_MAX, 2));
}

TEST(PdbRecords, SpecialRecordKinds) {
  using pellix::mobi::parser::is_special_record;
  // The first four bytes decide, so BOUNDARY counts as BOUN.
  for (const char* tag : {"AUDI", "BOUN", "CMET", "CONT", "CRES", "DATP", "FCIS", "FDST", "FLIS", "FONT", "INDX",
                          "PAGE", "RESC", "SRCS", "VIDE", "BOUNDARY"})
    EXPECT_TRUE(is_special_record(bytes_of(tag))) << tag;
  // Three bytes are too few to match, lower case does not match, and image signatures are not
  // special.
  for (const char* not_special : {"", "IND", "\x89PNG", "\xFF\xD8\xFF\xE0", "GIF8", "indx", "EXTH"})
    EXPECT_FALSE(is_special_record(bytes_of(not_special))) << not_special;
}

// The decoder the index reader uses for its labels: marks that are only a
// mark, a cut-off mark, and the labels it passes.
TEST(PdbText, SniffBomEdges) {
  using pellix::util::sniff_bom;
  struct Case {
    Bytes in;
    std::optional<std::string_view> label;
    std::string out;
  };
  // A bare UTF-16 mark decodes to nothing. With no mark and no label, or an unknown label, the
  // bytes are read as windows-1252. Under the utf-8 label the lone 0xE9 is an incomplete sequence
  // and becomes U+FFFD.
  for (const auto& c : std::vector<Case>{
           {{0xFF, 0xFE}, std::nullopt, ""},
           {{0xEF, 0xBB}, std::nullopt, "\xC3\xAF\xC2\xBB"},  // no mark: two windows-1252 characters
           {{'c', 0xE9}, "cp1252", "c\xC3\xA9"},
           {{'c', 0xE9}, "no-such-label", "c\xC3\xA9"},
           {{'c', 0xE9}, "utf-8", "c\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(sniff_bom(c.in, c.label), c.out) << c.label.value_or("(none)");
  }
}

}  // namespace
