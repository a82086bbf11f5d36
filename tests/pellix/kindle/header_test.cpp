/*
 * Builds MOBI record 0 images in memory, parses them back and checks the header fields, the EXTH
 * metadata and the place where a KF8 part starts. A test usually takes a record from
 * build_record0, cuts or patches its bytes, then calls parse_mobi_header. read_exth needs both
 * that record and its parsed header, so parsing comes first. find_kf8_start is tested apart from
 * this, with a boundary value and a reader callback over a small record list.
 */
#include <gtest/gtest.h>

#include "pellix/kindle/builders.hpp"
#include "mobi/header.hpp"

namespace {

using namespace pellix_test::kindle;
using namespace pellix::mobi::headers;
using pellix::mobi::parser::read_exth;
using namespace std::literals;

Bytes truncated(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

// The index fields get different values, so one read from another's offset shows up. Version 8
// matters: the short-record test shows the FDST, fragment, skeleton and DATP indexes staying unset
// for version 6.
TEST(MobiHeader, ReadsEveryFieldOfAFullKf8Header) {
  MobiHeaderSpec s{.compression = 17480, .text_record_count = 12, .text_record_size = 4096, .encryption = 0,
                   .header_length = 248, .mobi_type = 2, .encoding = 65001, .full_name = "Full Name",
                   .locale = 1033, .version = 8, .first_image_index = 20, .huff_record_offset = 14,
                   .huff_record_count = 2, .fdst_index = 30, .fdst_count = 3, .extra_flags_word = 0xABCD0003,
                   .ncx_index = 40, .fragment_index = 41, .skeleton_index = 42, .datp_index = 43};
  auto h = parse_mobi_header(build_record0(s));
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->compression, Compression::HuffCdic);
  EXPECT_EQ(h->compression_code, 17480);
  EXPECT_EQ(h->text_record_count, 12);
  EXPECT_EQ(h->text_record_size, 4096);
  EXPECT_EQ(h->encryption, 0);
  EXPECT_EQ(h->header_length, 248u);
  EXPECT_EQ(h->mobi_type, 2u);
  EXPECT_EQ(h->text_encoding, TextEncoding::Utf8);
  EXPECT_EQ(h->encoding_code, 65001u);
  EXPECT_EQ(h->full_name, "Full Name");
  EXPECT_EQ(h->locale, 1033u);
  EXPECT_EQ(h->version, 8u);
  EXPECT_EQ(h->first_image_index, 20u);
  EXPECT_EQ(h->huff_record_offset, 14u);
  EXPECT_EQ(h->huff_record_count, 2u);
  EXPECT_EQ(h->fdst_index, 30u);
  EXPECT_EQ(h->fdst_count, 3u);
  EXPECT_EQ(h->extra_data_flags, 0x0003);  // the low half of the word
  EXPECT_EQ(h->ncx_index, 40u);
  EXPECT_EQ(h->fragment_index, 41u);
  EXPECT_EQ(h->skeleton_index, 42u);
  EXPECT_EQ(h->datp_index, 43u);
}

// The two codes are mapped independently. Codes such as 3 and 65000 still give a header, with the
// kind Unknown instead of an error.
TEST(MobiHeader, CodesMapToKinds) {
  struct Case {
    std::uint16_t compression;
    Compression kind;
    std::uint32_t encoding;
    TextEncoding text;
  };
  for (auto c : {Case{1, Compression::None, 1252, TextEncoding::Cp1252},
                 Case{2, Compression::PalmDoc, 65001, TextEncoding::Utf8},
                 Case{3, Compression::Unknown, 65000, TextEncoding::Unknown}}) {
    auto h = parse_mobi_header(build_record0({.compression = c.compression, .encoding = c.encoding}));
    EXPECT_EQ(h->compression, c.kind);
    EXPECT_EQ(h->text_encoding, c.text);
  }
}

TEST(MobiHeader, ShortRecordsKeepDefaults) {
  Bytes full = build_record0({.compression = 2, .text_record_count = 5, .encoding = 65001, .first_image_index = 7,
                              .ncx_index = 9, .fragment_index = 1, .skeleton_index = 2, .datp_index = 3});
  // Sixteen bytes are accepted as a short form: compression and record count are read, later
  // fields take defaults. The raw encoding code stays 0 although the text encoding falls back to
  // windows-1252.
  auto r16 = parse_mobi_header(truncated(full, 16));
  ASSERT_TRUE(r16);
  EXPECT_EQ(r16->compression, Compression::PalmDoc);
  EXPECT_EQ(r16->text_record_count, 5);
  EXPECT_EQ(r16->version, 1u);
  EXPECT_EQ(r16->ncx_index, kNoIndex);
  EXPECT_EQ(r16->first_image_index, kNoIndex);
  EXPECT_EQ(r16->text_encoding, TextEncoding::Cp1252);
  EXPECT_EQ(r16->encoding_code, 0u);
  EXPECT_EQ(r16->full_name, "");

  // 0 and 15 are below the 16-byte form. 17 and 31 lie between it and the 32-byte minimum of the
  // longer form, and are refused rather than read as the short one.
  for (std::size_t n : {0u, 15u, 17u, 31u})
    EXPECT_EQ(parse_mobi_header(truncated(full, n)).error().message, "MOBI header too short") << n;
  EXPECT_TRUE(parse_mobi_header(truncated(full, 32)));

  // A version 6 header of 248 bytes or more reads the NCX index but no KF8 index.
  auto v6 = parse_mobi_header(truncated(full, 264));
  EXPECT_EQ(v6->ncx_index, 9u);
  EXPECT_EQ(v6->fragment_index, kNoIndex);
  EXPECT_EQ(v6->skeleton_index, kNoIndex);
  EXPECT_EQ(v6->datp_index, kNoIndex);
  EXPECT_EQ(v6->fdst_index, kNoIndex);
  EXPECT_EQ(parse_mobi_header(truncated(full, 247))->ncx_index, kNoIndex);
  EXPECT_EQ(parse_mobi_header(truncated(full, 111))->first_image_index, kNoIndex);
  EXPECT_EQ(parse_mobi_header(truncated(full, 112))->first_image_index, 7u);
}

// The declared header length decides, not the size of the record: the second record keeps its
// bytes and just the length word at offset 20 drops to 227, one below the limit.
TEST(MobiHeader, ExtraDataFlagsNeedAHeaderLengthOf228) {
  EXPECT_EQ(parse_mobi_header(build_record0({.header_length = 248, .extra_flags_word = 3}))->extra_data_flags, 3);
  Bytes r = build_record0({.header_length = 248, .extra_flags_word = 3});
  put_be32(r, 20, 227);
  EXPECT_EQ(parse_mobi_header(r)->extra_data_flags, 0);
}

// The name is located by an offset at byte 84 and a length at byte 88. A range that leaves the
// record gives an empty name, not a failed parse.
TEST(MobiHeader, FullNameMustLieInsideTheRecord) {
  Bytes r = build_record0({.full_name = "Name"});
  const std::uint32_t name_offset = (std::uint32_t{r[84]} << 24) | (r[85] << 16) | (r[86] << 8) | r[87];
  r.resize(name_offset + 4);  // the name ends the record
  EXPECT_EQ(parse_mobi_header(r)->full_name, "Name");
  put_be32(r, 88, 5);  // one byte past the record
  EXPECT_EQ(parse_mobi_header(r)->full_name, "");
  // The length is still 5 here, so a 32-bit sum would wrap to 0xFFFFFFFF + 5 = 4 and look as if it
  // fitted.
  put_be32(r, 84, 0xFFFFFFFF);  // offset plus length must not wrap
  EXPECT_EQ(parse_mobi_header(r)->full_name, "");
}

// Sends the records through a whole record 0 instead of calling parse_exth, so the EXTH flag and
// header length take part as well.
std::optional<ExthHeader> exth_of(const std::vector<ExthRecord>& records) {
  Bytes r = build_record0({.exth = records});
  auto h = parse_mobi_header(r);
  return read_exth(r, *h);
}

// Repeated types differ: authors (100) and subjects (105) collect into lists, while the last
// updated title (503) wins. Subjects split at semicolons, and the pieces holding just a space or
// U+00A0 are dropped.
TEST(Exth, FieldsByRecordType) {
  auto x = exth_of({exth_text(100, " Ann Author "), exth_text(100, "Bob Writer"), exth_text(503, "First"),
                    exth_text(503, "Second"), exth_text(105, "Sea; ;Lighthouses;\u00A0"), exth_text(101, "Pub"),
                    exth_text(103, "Desc"), exth_text(104, "978"), exth_text(113, "B00"), exth_text(112, "src"),
                    exth_text(106, "2020"), exth_text(109, ""), exth_text(524, "en\xFF"), exth_u32(201, 3),
                    exth_u32(202, 4), exth_u32(121, 12), exth_text(999, "ignored")});
  ASSERT_TRUE(x);
  EXPECT_EQ(x->authors, (std::vector<std::string>{"Ann Author", "Bob Writer"}));
  EXPECT_EQ(x->updated_title, "Second");
  EXPECT_EQ(x->subjects, (std::vector<std::string>{"Sea", "Lighthouses"}));
  EXPECT_EQ(x->publisher, "Pub");
  EXPECT_EQ(x->description, "Desc");
  EXPECT_EQ(x->isbn, "978");
  EXPECT_EQ(x->asin, "B00");
  EXPECT_EQ(x->source, "src");
  EXPECT_EQ(x->published, "2020");
  EXPECT_EQ(x->rights, "");  // present but empty
  EXPECT_EQ(x->language, "en\xEF\xBF\xBD");
  EXPECT_EQ(x->cover_offset, 3u);
  EXPECT_EQ(x->thumbnail_offset, 4u);
  EXPECT_EQ(x->kf8_boundary, 12u);
}

TEST(Exth, NumbersNeedFourBytesAndAValue) {
  auto x = exth_of({{121, {0, 0, 1}}, exth_u32(201, 0xFFFFFFFF), exth_u32(202, 5), exth_u32(202, 0xFFFFFFFF)});
  ASSERT_TRUE(x);
  EXPECT_FALSE(x->kf8_boundary);
  EXPECT_FALSE(x->cover_offset);
  EXPECT_EQ(x->thumbnail_offset, 5u);  // a later 0xFFFFFFFF leaves the earlier value
}

TEST(Exth, MalformedBlocks) {
  // The sv suffix keeps the embedded zero bytes. The first input has 11 bytes, one under the
  // 12-byte header; the second has 12, so its signature is what fails.
  EXPECT_EQ(parse_exth(bytes_of("EXTH\0\0\0\0\0\0\0"sv), TextEncoding::Utf8).error().message, "EXTH header too short");
  EXPECT_EQ(parse_exth(bytes_of("EXTX\0\0\0\0\0\0\0\0"sv), TextEncoding::Utf8).error().message,
            "Invalid EXTH signature");

  Bytes block = build_exth({exth_text(100, "A"), exth_text(100, "B")});
  put_be32(block, 8, 1000);  // more records announced than present
  auto more = parse_exth(block, TextEncoding::Utf8);
  ASSERT_TRUE(more);
  EXPECT_EQ(more->authors, (std::vector<std::string>{"A", "B"}));

  Bytes bad_size = build_exth({exth_text(100, "A"), exth_text(100, "B")});
  // 12 bytes of block header, 9 for the first record (8 plus the letter A) and 4 for the second
  // record's type lead to its size field at 25.
  put_be32(bad_size, 12 + 9 + 4, 7);  // second record's size under 8: the walk stops
  EXPECT_EQ(parse_exth(bad_size, TextEncoding::Utf8)->authors, (std::vector<std::string>{"A"}));
  put_be32(bad_size, 12 + 9 + 4, 0x7FFFFFFF);  // past the end
  EXPECT_EQ(parse_exth(bad_size, TextEncoding::Utf8)->authors, (std::vector<std::string>{"A"}));
}

// read_exth answers a missing block and a damaged one alike, with an empty optional.
TEST(Exth, OnlyWhenFlaggedAndInsideRecord0) {
  Bytes r = build_record0({.exth = std::vector<ExthRecord>{exth_text(100, "A")}});
  auto h = *parse_mobi_header(r);
  EXPECT_TRUE(read_exth(r, h));
  auto unflagged = h;
  unflagged.exth_flags = 0;
  EXPECT_FALSE(read_exth(r, unflagged));
  auto no_length = h;
  no_length.header_length = 0;
  EXPECT_FALSE(read_exth(r, no_length));
  // A record 0 of 131 bytes has no flags word, whatever follows.
  EXPECT_EQ(parse_mobi_header(truncated(r, 131))->exth_flags, 0u);
  Bytes broken = r;
  // The block starts 16 + header_length bytes into the record, so this overwrites the first letter
  // of its signature.
  broken[16 + h.header_length] = 'X';
  EXPECT_FALSE(read_exth(broken, h));
}

TEST(Kf8Start, Outcomes) {
  std::vector<Bytes> records = {bytes_of("r0"), bytes_of("r1"), bytes_of("BOUNDARY"), bytes_of("kf8")};
  int reads = 0;
  RecordReader reader = [&](std::uint64_t i) -> pellix::Result<Bytes> {
    ++reads;
    if (i >= records.size()) return std::unexpected(pellix::Error::invalid_data("out"));
    return records[i];
  };
  auto with_boundary = [](std::uint32_t b) {
    ExthHeader x;
    x.kf8_boundary = b;
    return std::optional<ExthHeader>(x);
  };
  auto whole = find_kf8_start(8, with_boundary(3), 4, reader);
  EXPECT_EQ(whole->kind, Kf8Start::Kind::WholeFile);
  EXPECT_EQ(whole->record, 0u);
  // For version 6, a boundary of 3 counts only if record 2, the one before it, holds BOUNDARY; the
  // KF8 part then starts at record 3.
  auto at = find_kf8_start(6, with_boundary(3), 4, reader);
  EXPECT_EQ(at->kind, Kf8Start::Kind::AtRecord);
  EXPECT_EQ(at->record, 3u);
  EXPECT_EQ(find_kf8_start(6, with_boundary(2), 4, reader)->kind, Kf8Start::Kind::None);  // r1 is no boundary
  EXPECT_EQ(find_kf8_start(6, std::nullopt, 4, reader)->kind, Kf8Start::Kind::None);
  reads = 0;
  // With 4 records, 5 and 0xFFFFFFFE lie past the end, 0 has no record before it, and 1 would put
  // the marker in record 0. All are turned down before the reader is called.
  for (std::uint32_t b : {0u, 1u, 5u, 0xFFFFFFFEu}) EXPECT_EQ(find_kf8_start(6, with_boundary(b), 4, reader)->kind, Kf8Start::Kind::None);
  EXPECT_EQ(reads, 0);
  RecordReader failing = [](std::uint64_t) -> pellix::Result<Bytes> {
    return std::unexpected(pellix::Error::os_errno(EIO));
  };
  // A failed read is passed on as an error, not taken for a file without a KF8 part.
  EXPECT_EQ(find_kf8_start(6, with_boundary(3), 4, failing).error().kind, pellix::ErrorKind::Os);
}

}  // namespace
