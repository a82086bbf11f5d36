/*
 * Checks the HUFF/CDIC decoder against records made by the test encoder and against small
 * hand-built dictionaries. The round trip uses encode_huffcdic; most other tests use one fixed
 * ten-entry code, with make building a decoder over chosen phrases and run encoding a list of
 * indexes and decoding it. A decoder keeps state between calls, such as expanded phrases, so
 * several tests reuse one instance to show that earlier successes and failures do no harm.
 */
#include "mobi/huffcdic.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pellix/kindle/huffcdic_builder.hpp"

namespace {

using pellix::mobi::huffcdic::HuffCdic;
using namespace pellix_test::kindle;
using pellix::Result;

std::string as_text(const ByteVec& b) { return std::string(b.begin(), b.end()); }
ByteVec bytes(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// Ten phrases with code lengths 1..8, 9, 9: a complete code whose longest
// codes are long enough that the zero padding of a record never decodes.
const HuffCode& ladder() {
  // The lengths fill the code space exactly: 1/2 + 1/4 + ... + 1/256 + 2/512 = 1. Index 0 becomes
  // 1, index 1 becomes 01, and so on down to index 9, which is nine zero bits. Padding is at most
  // seven zeros, too short to be read as index 9.
  static const HuffCode code = [] {
    std::vector<std::uint8_t> lens{1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
    return canonical_code(lens);
  }();
  return code;
}

std::vector<CdicPhrase> letters() {
  std::vector<CdicPhrase> p;
  for (char c = 'a'; c < 'a' + 10; ++c) p.push_back({ByteVec{static_cast<std::uint8_t>(c)}, true});
  return p;
}

// The default of 4 bits allows 16 phrases per CDIC record, so the ten letters fit in one.
HuffCdic make(std::vector<CdicPhrase> phrases, unsigned bits = 4) {
  auto d = HuffCdic::create(huff_record(ladder().dict1, ladder().dict2), cdic_records(phrases, bits));
  EXPECT_TRUE(d) << d.error().message;
  return std::move(*d);
}

Result<std::string> run(HuffCdic& d, std::initializer_list<std::uint32_t> indexes) {
  std::vector<std::uint32_t> ix(indexes);
  ByteVec out;
  if (auto s = d.decompress(encode_indexes(ladder(), ix), out); !s) return std::unexpected(s.error());
  return as_text(out);
}

// Mixes repeated words, which become dictionary phrases, with markup, an accented word and odd
// single bytes including NUL, which must go through the single-byte phrases.
std::string sample_text() {
  std::string t;
  const char* words[] = {"the ", "reader ", "keeps ", "every ", "chapter ", "open ", "in ", "order ", "and ", "caf\xC3\xA9 "};
  for (int i = 0; i < 4000; ++i) {
    t += words[(i * 7 + i / 13) % 10];
    if (i % 17 == 0) t += "<p>\n";
    if (i % 29 == 0) t += std::string(1, static_cast<char>(i % 256));
  }
  return t;
}

TEST(HuffCdic, RoundTripsOurEncoderOverManyRecordsAndCdicRecords) {
  const std::string text = sample_text();
  for (bool compressed : {true, false}) {
    SCOPED_TRACE(compressed);
    // 6 bits put 64 phrases in a CDIC record. The 256 single bytes alone fill four, so decoding
    // must pick the right record as well as the right phrase.
    auto book = encode_huffcdic(text, {.record_size = 4096, .compressed_words = compressed, .cdic_bits = 6});
    ASSERT_GT(book.cdics.size(), 1u);
    auto d = HuffCdic::create(book.huff, book.cdics);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->phrase_count(), book.phrase_count);
    std::string all;
    for (std::size_t r = 0; r < book.records.size(); ++r) {
      ByteVec out;
      ASSERT_TRUE(d->decompress(book.records[r], out)) << r;
      EXPECT_EQ(out, book.plain[r]) << r;
      all += as_text(out);
    }
    EXPECT_EQ(all, text);
    // A second pass takes the phrases expanded by the first.
    ByteVec again;
    ASSERT_TRUE(d->decompress(book.records[1], again));
    EXPECT_EQ(again, book.plain[1]);
  }
}

TEST(HuffCdic, DecodesHandBuiltCodesAndNestedPhrases) {
  auto phrases = letters();
  // Phrase 9 is compressed: it expands to "b" + phrase 8, which expands to "cc".
  phrases[8] = {encode_indexes(ladder(), std::vector<std::uint32_t>{2, 2}), false};
  // Index 1 is 01 and index 8 is 000000001, so the phrase is stored as 0x40 0x20 with five padding
  // bits. Those bits must end the phrase quietly, just as they end a text record.
  phrases[9] = {encode_indexes(ladder(), std::vector<std::uint32_t>{1, 8}), false};
  HuffCdic d = make(phrases);
  EXPECT_EQ(run(d, {}).value(), "");
  EXPECT_EQ(run(d, {0, 7, 3}).value(), "ahd");
  EXPECT_EQ(run(d, {9, 0, 9, 8}).value(), "bccabcccc");
  // Output is appended after what the buffer holds.
  ByteVec out = bytes("x");
  ASSERT_TRUE(d.decompress(encode_indexes(ladder(), std::vector<std::uint32_t>{4}), out));
  EXPECT_EQ(as_text(out), "xe");
}

TEST(HuffCdic, CreateRefusesMalformedRecords) {
  const ByteVec huff = huff_record(ladder().dict1, ladder().dict2);
  const auto cdics = cdic_records(letters(), 4);
  // Numbers are big-endian, so byte 7 is the low byte of the header length. Setting byte 10 to
  // 0xFF moves table 1 from 24 to 0xFF18, far past the 1304-byte record.
  auto with = [](ByteVec b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  // Most cuts stop one byte short of what is needed: 23 of 24 header bytes, 255 of 256 in table 2,
  // 19 of 20 in the offset table.
  auto cut = [](ByteVec b, std::size_t n) {
    b.resize(n);
    return b;
  };
  ByteVec one_phrase_cdic = cdics[0];
  // Claim one phrase but cut the record inside the offset table.
  struct Case {
    const char* name;
    ByteVec huff;
    std::vector<ByteVec> cdics;
    const char* message;
  } cases[] = {
      {"short huff", cut(huff, 23), cdics, "Invalid HUFF header"},
      {"huff tag", with(huff, 0, 'h'), cdics, "Invalid HUFF header"},
      {"huff header length", with(huff, 7, 25), cdics, "Invalid HUFF header"},
      {"table 1 past end", with(huff, 10, 0xFF), cdics, "HUFF dict1 truncated"},
      {"table 2 past end", cut(huff, 24 + 1024 + 255), cdics, "HUFF dict2 truncated"},
      {"cdic tag", huff, {with(cdics[0], 1, 'd')}, "Invalid CDIC header"},
      {"cdic header length", huff, {with(cdics[0], 7, 12)}, "Invalid CDIC header"},
      {"short cdic", huff, {cut(cdics[0], 15)}, "Invalid CDIC header"},
      {"extra record after all phrases", huff, {cdics[0], bytes("NOT A CDIC RECORD")}, "Invalid CDIC header"},
      {"offset table", huff, {cut(cdics[0], 16 + 2 * 10 - 1)}, "CDIC offset table truncated"},
      {"phrase word past end", huff, {with(cut(cdics[0], 16 + 2 * 10), 17, 30)}, "CDIC entry truncated"},
  };
  for (auto& c : cases) {
    auto d = HuffCdic::create(c.huff, c.cdics);
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().message, c.message) << c.name;
    EXPECT_EQ(d.error().kind, pellix::ErrorKind::InvalidData) << c.name;
  }
}

TEST(HuffCdic, PhraseRunningPastItsRecordIsShortened) {
  // With 0 bits the record holds one phrase: 16 header bytes, a 2-byte offset, a 2-byte length
  // word and the 6 letters.
  auto rec = cdic_records({{bytes("abcdef"), true}}, 0)[0];
  rec.resize(rec.size() - 3);  // the phrase says 6 bytes, 3 are left
  auto d = HuffCdic::create(huff_record(ladder().dict1, ladder().dict2), {rec});
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(run(*d, {0, 0}).value(), "abcabc");
}

TEST(HuffCdic, DecodingErrors) {
  // No phrases: the first code already lies outside the dictionary.
  HuffCdic empty = make({});
  EXPECT_EQ(run(empty, {0}).error().message, "Dictionary index 0 out of bounds (len 0)");

  auto phrases = letters();
  // The code still covers ten indexes, so 7 decodes properly and fails only at the phrase lookup.
  phrases.resize(5);
  HuffCdic five = make(phrases);
  EXPECT_EQ(run(five, {1, 7}).error().message, "Dictionary index 7 out of bounds (len 5)");
}

TEST(HuffCdic, RefusesSelfReferencingPhrasesAndKeepsWorking) {
  auto phrases = letters();
  phrases[8] = {encode_indexes(ladder(), std::vector<std::uint32_t>{0, 8}), false};  // itself
  phrases[9] = {encode_indexes(ladder(), std::vector<std::uint32_t>{7}), false};
  phrases[7] = {encode_indexes(ladder(), std::vector<std::uint32_t>{9}), false};  // 7 -> 9 -> 7
  HuffCdic d = make(phrases);
  auto direct = run(d, {1, 8});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message, "HUFF/CDIC: phrase 8 refers to itself");
  // Expansion goes 9, 7, 9, and the error names the phrase that is reached again while still being
  // expanded.
  auto cycle = run(d, {9});
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().message, "HUFF/CDIC: phrase 9 refers to itself");
  // The failed expansions left nothing half-done behind.
  EXPECT_EQ(run(d, {0, 1}).value(), "ab");
  EXPECT_EQ(run(d, {9}).error().message, "HUFF/CDIC: phrase 9 refers to itself");
  // What was decoded before the failure stays in the buffer.
  ByteVec out;
  EXPECT_FALSE(d.decompress(encode_indexes(ladder(), std::vector<std::uint32_t>{0, 1, 8}), out));
  EXPECT_EQ(as_text(out), "ab");
}

TEST(HuffCdic, RefusesZeroLengthCodes) {
  std::array<std::uint32_t, 256> dict1{};  // every entry: length 0, not terminal
  std::array<std::pair<std::uint32_t, std::uint32_t>, 32> dict2{};
  for (std::uint32_t terminal : {0u, 0x80u}) {
    // Each input byte finds the same entry. A code of length 0 would use up no bits and the
    // decoder would never advance, so both the terminal and the non-terminal form must be refused.
    // create accepts the tables; decompress finds the problem.
    dict1.fill(terminal);
    auto d = HuffCdic::create(huff_record(dict1, dict2), cdic_records(letters(), 4));
    ASSERT_TRUE(d);
    ByteVec out;
    auto s = d->decompress(bytes("\x12\x34"), out);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "HUFF/CDIC: zero-length code");
  }
}

TEST(HuffCdic, CapsRecordOutputAndPhraseExpansion) {
  using pellix::mobi::huffcdic::kMaxPhraseExpansion;
  using pellix::mobi::huffcdic::kMaxRecordOutput;
  auto phrases = letters();
  // 0x7FFF is the longest phrase a length word can state, since its top bit marks a literal.
  phrases[1] = {ByteVec(0x7FFF, 'z'), true};
  // Phrase 9 expands to three copies of phrase 1: beyond the phrase limit.
  phrases[9] = {encode_indexes(ladder(), std::vector<std::uint32_t>{1, 1, 1}), false};
  HuffCdic d = make(phrases);
  ByteVec out;
  auto s = d.decompress(encode_indexes(ladder(), std::vector<std::uint32_t>{9}), out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "HUFF/CDIC: phrase 9 expands beyond " + std::to_string(kMaxPhraseExpansion) + " bytes");

  // A short record of 2-bit codes for a 32 KiB phrase asks for far more than a record may hold.
  std::vector<std::uint32_t> many(kMaxRecordOutput / 0x7FFF + 2, 1);
  out.clear();
  s = d.decompress(encode_indexes(ladder(), many), out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "HUFF/CDIC: text record expands beyond " + std::to_string(kMaxRecordOutput) + " bytes");
  // The limit must hold for the buffer itself, not just be reported after it has grown too far.
  EXPECT_LE(out.size(), kMaxRecordOutput);
}

}  // namespace
