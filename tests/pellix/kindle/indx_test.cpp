/*
 * Checks how INDX indexes are decoded, from single entries up to the tables read out of them. Most
 * tests build good records in memory, change a few bytes and pass them to the parser through a
 * record reader callback, so a result can be traced to a known change. Within an index the header
 * comes first, then the entry records, then the CNCX records, numbered onwards from a base of 3.
 * Parsed entries and the CNCX map then feed the readers for contents, fragments and skeletons,
 * which pick values out by tag number.
 */
#include "mobi/indx.hpp"

#include <gtest/gtest.h>

#include "pellix/kindle/indx_builder.hpp"

namespace {

using namespace pellix::mobi::index;
using namespace pellix_test::kindle;
using Tags = std::map<std::uint8_t, std::vector<std::uint32_t>>;

// Records numbered from `base`; beyond them the reader's own error.
RecordReader reader(std::vector<ByteVec> records, std::uint64_t base = 0) {
  // The callback owns its records and hands out a copy on each call, so later changes to the
  // caller's vector do not reach it.
  return [records = std::move(records), base](std::uint64_t i) -> pellix::Result<std::vector<std::uint8_t>> {
    // Testing `i < base` first keeps the unsigned subtraction from wrapping round.
    if (i < base || i - base >= records.size())
      return std::unexpected(pellix::Error::invalid_data("Record index " + std::to_string(i) + " out of bounds"));
    return records[i - base];
  };
}

// Places the header at record 3 by default, so that the parser has to count entry and CNCX records
// from the header's own number and not from 0.
pellix::Result<Index> parse(std::vector<ByteVec> records, std::uint64_t base = 3) {
  return parse_index(reader(std::move(records), base), base, "utf-8");
}

TEST(Indx, ReadsEntriesOverRecordsWithCncxStrings) {
  std::vector<std::uint32_t> at0, at1;
  ByteVec cncx0 = cncx_record({"Chapter One", "Caf\xC3\xA9 & co"}, &at0);
  ByteVec cncx1 = cncx_record({"abcd", "Part Two"}, &at1);
  // "abcd" takes one length byte and four characters, so the next string starts at 5. CNCX
  // addresses add 0x10000 for each record before: the second record's string is 65536 + 5 = 65541,
  // the value used in tag 3 below.
  ASSERT_EQ(at1[1], 5u);
  auto records = index_records(
      ncx_tagx(), 1,
      {{index_entry("000", {{1, {0}}, {2, {120}}, {3, {at0[0]}}, {4, {0}}}),
        index_entry("001", {{1, {120}}, {3, {65541}}, {6, {3, 120}}, {21, {0}}})},
       {index_entry("002", {{1, {400}}, {3, {999}}}), index_entry("\xE9t\xE9", {})}},
      {cncx0, cncx1});
  // The encoding matters only for the last label, whose 0xE9 bytes are not valid UTF-8.
  auto index = parse_index(reader(records, 3), 3, "cp1252");
  ASSERT_TRUE(index) << index.error().message;
  ASSERT_EQ(index->entries.size(), 4u);
  EXPECT_EQ(index->entries[1].label, "001");
  EXPECT_EQ(index->entries[1].tags.at(6), (std::vector<std::uint32_t>{3, 120}));
  EXPECT_EQ(index->cncx.at(65541), "Part Two");
  // This string is valid UTF-8 and comes back unchanged, although the encoding passed in is
  // cp1252.
  EXPECT_EQ(index->cncx.at(at0[1]), "Caf\xC3\xA9 & co");

  auto ncx = read_ncx_entries(index->entries, index->cncx);
  ASSERT_EQ(ncx.size(), 4u);
  EXPECT_EQ(ncx[0].label, "Chapter One");
  EXPECT_EQ(ncx[0].length, 120u);
  EXPECT_EQ(ncx[0].level, 0u);
  // An absent tag 21 reads as 0xFFFFFFFF, not 0, because 0 is a real parent: the first entry, as
  // in ncx[1] below. An absent level is marked the same way.
  EXPECT_EQ(ncx[0].parent, 0xFFFFFFFFu);
  EXPECT_FALSE(ncx[0].pos_fid);
  EXPECT_EQ(ncx[1].label, "Part Two");
  EXPECT_EQ(ncx[1].pos_fid, (std::pair<std::uint32_t, std::uint32_t>{3, 120}));
  EXPECT_EQ(ncx[1].parent, 0u);
  // A CNCX address that names no string gives the entry's own label.
  EXPECT_EQ(ncx[2].name, "002");
  EXPECT_EQ(ncx[2].label, "002");
  EXPECT_EQ(ncx[2].file_position, 400u);
  EXPECT_EQ(ncx[2].level, 0xFFFFFFFFu);
  // Labels that are not UTF-8 are read in the encoding named for the book.
  EXPECT_EQ(ncx[3].label, "\xC3\xA9t\xC3\xA9");
}

TEST(Indx, HeaderAndTagxErrors) {
  auto good = index_records(ncx_tagx(), 1, {{index_entry("a", {{1, {5}}})}});
  // Applies one change to a copy of the good index, so the cases cannot affect each other.
  auto with = [&](auto change) {
    auto r = good;
    change(r);
    return r;
  };
  // The limits sit one byte short: 191 of the 192 header bytes, and 11 of the 12 bytes that start
  // a TAGX section. Zeroing the offset at 180 makes the parser search for TAGX, while an offset of
  // 100, inside the record but at the wrong place, is an error and starts no search. For missing
  // records the reader's own message must come through unchanged.
  struct Case {
    const char* name;
    std::vector<ByteVec> records;
    const char* message;
  } cases[] = {
      {"no records", {}, "Record index 3 out of bounds"},
      {"short header", with([](auto& r) { r[0].resize(191); }), "Invalid INDX header"},
      {"header tag", with([](auto& r) { r[0][0] = 'X'; }), "Invalid INDX header"},
      {"no TAGX anywhere", with([](auto& r) { r[0][192] = 'X'; set32(r[0], 180, 0); }), "TAGX not found"},
      {"offset beside TAGX", with([](auto& r) { set32(r[0], 180, 100); }), "Invalid TAGX section"},
      {"TAGX too near the end", with([](auto& r) { r[0].resize(192 + 11); set32(r[0], 180, 0); }),
       "Invalid TAGX section"},
      {"entry record tag", with([](auto& r) { r[1][1] = 'x'; }), "Invalid INDX header"},
      {"short entry record", with([](auto& r) { r[1].resize(100); }), "Invalid INDX header"},
      {"entry record missing", with([](auto& r) { r.pop_back(); }), "Record index 4 out of bounds"},
  };
  for (auto& c : cases) {
    auto index = parse(c.records);
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error().message, c.message) << c.name;
  }
}

TEST(Indx, FindsTagxBySearchAndCutsItsBlockToTheRecord) {
  auto records = index_records(ncx_tagx(), 1, {{index_entry("a", {{1, {5}}, {2, {6}}})}});
  // Both an offset of 0 and one beyond the record fall back to searching for the TAGX mark.
  for (std::uint32_t offset : {0u, 100000u}) {
    auto r = records;
    set32(r[0], 180, offset);
    auto index = parse(r);
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ(index->entries.at(0).tags.at(2), std::vector<std::uint32_t>{6});
  }
  // The block says it is longer than the record: the table ends with the
  // record, and a tag entry cut in half is not read.
  std::vector<TagxSpec> tagx{{1, 1, 0x01, 0}, {2, 1, 0x02, 0}};
  auto r = index_records(tagx, 1, {{index_entry("a", {{1, {5}}, {2, {6}}}, tagx)}});
  // The record is 192 + 12 + 2 * 4 = 212 bytes long. Cutting two leaves six bytes of table: one
  // whole tag entry and half of the second.
  r[0].resize(r[0].size() - 2);
  // TAGX starts at 192, so its length field is at 196.
  set32(r[0], 196, 4000);
  auto index = parse(r);
  ASSERT_TRUE(index) << index.error().message;
  // The entry still has the control bit and the value for tag 2, but with no table row for that
  // tag the value 6 is never read.
  EXPECT_EQ(index->entries.at(0).tags, (Tags{{1, {5}}}));
}

TEST(Indx, DecodesEntriesByTheTagTable) {
  // The end row moves on to the second control byte, so tag 11 is tested against that byte
  // although its mask overlaps the one of tag 1.
  const std::vector<TagxEntry> table{{1, 1, 0x01, 0}, {7, 1, 0x0C, 0}, {9, 2, 0x30, 0}, {0, 0, 0, 1}, {11, 1, 0x03, 0}};
  auto decode = [&](const ByteVec& e) { return decode_entry(e, table, 2, "cp1252"); };
  // In the first case the control bytes are 0x19 and 0x03. Tag 7 has (0x19 & 0x0C) >> 2 = 2
  // values, and tag 9 has one group of two. Tag 11 has all bits of its mask set, so a byte length
  // is given instead of a count: 0x83, three bytes. Those are 0x02 0x84, which is 2 * 128 + 4 =
  // 0x104, and 0x86, which is 6. The trailing 0xFF belongs to no tag.
  struct Case {
    const char* name;
    ByteVec entry;
    std::string label;
    Tags tags;
  } cases[] = {
      {"single bit, counted and byte-length tags",
       // The byte length of tag 11 comes first: it is read while the table is walked.
       raw_entry("x", {0x01 | 0x08 | 0x10, 0x03}, {0x83, 0x85, 0x81, 0x82, 0x01, 0x80, 0x83, 0x02, 0x84, 0x86, 0xFF}),
       "x", {{1, {5}}, {7, {1, 2}}, {9, {0x80, 3}}, {11, {0x104, 6}}}},
      {"value count from the shifted bits", raw_entry("", {0x08, 0x02}, {0x81, 0x82, 0x83, 0x84}), "",
       {{7, {1, 2}}, {11, {3, 4}}}},
      {"tag data ends inside a number", raw_entry("ab", {0x20, 0x00}, {0x81, 0x05, 0x06}), "ab", {{9, {1, 0x286}}}},
      {"data runs out before the count", raw_entry("ab", {0x10, 0x00}, {0x81}), "ab", {{9, {1}}}},
      {"label length past the entry", ByteVec{0x09, 0x01, 0x00, 0x85}, "", {{1, {5}}}},
      {"shorter than its control bytes", raw_entry("lbl", {0x01}, {}), "lbl", {}},
  };
  // Damaged entries still give what can be read: a number cut off by the end of the data keeps its
  // bits so far (5 * 128 + 6 = 0x286), and a label length past the entry gives an empty label with
  // the control bytes read right after it.
  for (auto& c : cases) {
    auto e = decode(c.entry);
    EXPECT_EQ(e.label, c.label) << c.name;
    EXPECT_EQ(e.tags, c.tags) << c.name;
  }
  // A tag named twice keeps its later list.
  const std::vector<TagxEntry> twice{{4, 1, 0x01, 0}, {4, 1, 0x02, 0}};
  EXPECT_EQ(decode_entry(raw_entry("", {0x03}, {0x81, 0x82}), twice, 1, "utf-8").tags, (Tags{{4, {2}}}));
}

TEST(Indx, SkipsBadIdxtBlocksAndEntriesOutsideTheirRecord) {
  auto records = index_records(ncx_tagx(), 1,
                               {{index_entry("a", {{1, {1}}}), index_entry("b", {{1, {2}}})},
                                {index_entry("c", {{1, {3}}}), index_entry("d", {{1, {4}}})},
                                {index_entry("e", {{1, {5}}})}});
  set32(records[2], 20, 5000);  // IDXT beyond the record: no entries from it
  // An IDXT offset beyond the record: the entry before it would run past.
  const std::size_t idxt = (std::size_t{records[3][20]} << 24) | (records[3][21] << 16) | (records[3][22] << 8) | records[3][23];
  // Room for a second 16-bit offset. The mark takes bytes 0 to 3 of the block and the first offset
  // 4 and 5, so the new one lies at 6 and 7.
  records[3].insert(records[3].end(), {0, 0});
  set32(records[3], 24, 2);
  records[3][idxt + 6] = 0xFF;
  records[3][idxt + 7] = 0xFF;
  auto index = parse(records);
  ASSERT_TRUE(index) << index.error().message;
  std::vector<std::string> labels;
  for (auto& e : index->entries) labels.push_back(e.label);
  // Bad blocks cost only their own entries: "c" and "d" go with their IDXT, "e" with its end at
  // 0xFFFF, and the parse still succeeds.
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "b"}));

  auto none = parse(index_records(ncx_tagx(), 1, {}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->entries.empty());
}

TEST(Indx, UnreadableCncxRecordIsLeftOutAndTheNextMovesUp) {
  // Three CNCX records announced, two present.
  auto records = index_records(ncx_tagx(), 1, {{index_entry("a", {{3, {0}}})}},
                               {cncx_record({"first"}), cncx_record({"second"})});
  set32(records[0], 52, 3);
  auto index = parse(records);
  ASSERT_TRUE(index) << index.error().message;
  EXPECT_EQ(index->cncx.size(), 2u);

  // Record reader that fails on the first CNCX record only.
  auto base = reader(records, 3);
  RecordReader failing = [&](std::uint64_t i) -> pellix::Result<std::vector<std::uint8_t>> {
    // The header is record 3 and the single entry record is 4, so 5 is the first CNCX record.
    if (i == 5) return std::unexpected(pellix::Error::other("disk"));
    return base(i);
  };
  auto moved = parse_index(failing, 3, "utf-8");
  ASSERT_TRUE(moved) << moved.error().message;
  // A record that cannot be read takes up no address range, so "second" gets address 0 instead of
  // 0x10000, and the entry's tag 3 value of 0 now finds it.
  EXPECT_EQ(moved->cncx.at(0), "second");
  EXPECT_EQ(read_ncx_entries(moved->entries, moved->cncx).at(0).label, "second");

  // A huge CNCX count stops at the last possible record number.
  set32(records[0], 52, 0xFFFFFFFF);
  auto huge = parse(records);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->cncx.size(), 2u);

  // Given the record count, the reader asks for no record beyond it.
  int calls = 0;
  auto counted = reader(records, 3);
  RecordReader counting = [&](std::uint64_t i) {
    ++calls;
    return counted(i);
  };
  // The header still claims 0xFFFFFFFF CNCX records here; the last argument is one past the final
  // record number, 3 + 4 = 7. Each record is then read exactly once.
  ASSERT_TRUE(parse_index(counting, 3, "utf-8", 3 + records.size()));
  EXPECT_EQ(calls, static_cast<int>(records.size()));
}

TEST(Indx, CncxMapSkipsEmptyAndOverlongStrings) {
  ByteVec rec = cncx_record({"ok"});
  rec.push_back(0x80);  // an empty string
  rec.insert(rec.end(), {0x85, 'a', 'b'});
  // The 0xFF byte becomes U+FFFD although cp1252 is named. In the second record the empty string
  // at 3 gets no map entry, and neither does the one at 4, which claims five bytes where two are
  // left.
  auto map = build_cncx(std::vector<ByteVec>{ByteVec{0x82, 'h', 0xFF}, rec}, "cp1252");
  EXPECT_EQ(map, (CncxMap{{0, "h\xEF\xBF\xBD"}, {0x10000, "ok"}}));
}

TEST(Indx, SkeletonAndFragmentTables) {
  CncxMap cncx{{7, "P-//*[@aid='0']"}};
  // Labels serve as decimal insert positions for fragments. A leading plus is accepted, while a
  // minus, trailing letters or a value above 4294967295 give 0. Address 8 in tag 2 names no
  // string, so that fragment has no selector.
  std::vector<IndexEntry> entries{
      {"+12", {{2, {7}}, {3, {2}}, {4, {5}}, {6, {100, 20}}}},
      {"-12", {{1, {3}}, {6, {0}}}},
      {"12a", {{2, {8}}}},
      {"4294967296", {}},
      {"4294967295", {{2, {}}}},
  };
  auto frags = read_fragments(entries, cncx);
  ASSERT_EQ(frags.size(), 5u);
  EXPECT_EQ(frags[0].insert_position, 12u);
  EXPECT_EQ(frags[0].selector, "P-//*[@aid='0']");
  EXPECT_EQ(frags[0].file_number, 2u);
  EXPECT_EQ(frags[0].sequence, 5u);
  EXPECT_EQ(frags[0].start, 100u);
  EXPECT_EQ(frags[0].length, 20u);
  EXPECT_EQ(frags[1].insert_position, 0u);
  // Tag 6 holds only a start here, so the missing length reads as 0.
  EXPECT_EQ(frags[1].length, 0u);
  EXPECT_EQ(frags[2].insert_position, 0u);
  EXPECT_FALSE(frags[2].selector);
  EXPECT_EQ(frags[3].insert_position, 0u);
  EXPECT_EQ(frags[4].insert_position, 4294967295u);
  EXPECT_FALSE(frags[4].selector);  // an empty list reads as 0, no string there

  // The same entries read as skeletons: the label is kept as text, the position is the entry's
  // place in the list, and tag 1 gives the fragment count, 0 when absent.
  auto skels = read_skeletons(entries);
  ASSERT_EQ(skels.size(), 5u);
  EXPECT_EQ(skels[1].name, "-12");
  EXPECT_EQ(skels[1].position, 1u);
  EXPECT_EQ(skels[1].fragment_count, 3u);
  EXPECT_EQ(skels[0].start, 100u);
  EXPECT_EQ(skels[0].length, 20u);
  EXPECT_EQ(skels[4].fragment_count, 0u);
}

}  // namespace
