#include "export/zip_writer.hpp"

#include <gtest/gtest.h>

#include <libdeflate.h>

#include <random>
#include <sstream>

#include "pellix/zip_reader.hpp"

namespace {

using pellix::export_::ZipWriter;
using pellix_test::read_zip;

std::string finish(ZipWriter& zip) {
  std::ostringstream out;
  auto s = zip.finish(out);
  EXPECT_TRUE(s) << s.error().message;
  return out.str();
}

// Stored and deflated entries, empty and large, text and incompressible
// bytes, a UTF-8 name: libzip's reader, checking the archive's consistency,
// gives every entry back with its method and date.
TEST(PellixZipWriter, EntriesReadBackThroughAnotherReader) {
  std::mt19937 rng(5);
  pellix::Bytes noise(300000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  std::string text;
  while (text.size() < 500000) text += "<p>The lamp keeper climbs the stair at night.</p>\n";

  ZipWriter zip;
  ASSERT_TRUE(zip.add("mimetype", std::string("application/epub+zip"), false, 0));
  ASSERT_TRUE(zip.add("OEBPS/empty.css", std::string(), true, 6));
  ASSERT_TRUE(zip.add("OEBPS/text.xhtml", text, true, 6));
  ASSERT_TRUE(zip.add("OEBPS/noise.bin", noise, true, 9));
  ASSERT_TRUE(zip.add("OEBPS/stored.bin", noise, false, 0));
  ASSERT_TRUE(zip.add("OEBPS/caf\xC3\xA9.xhtml", std::string("x"), true, 0));
  const std::string bytes = finish(zip);

  auto es = read_zip(bytes);
  ASSERT_EQ(es.size(), 6u);
  const std::string noise_text(noise.begin(), noise.end());
  struct Want {
    const char* name;
    std::string data;
    int method;
  };
  const Want want[] = {{"mimetype", "application/epub+zip", ZIP_CM_STORE},
                       {"OEBPS/empty.css", "", ZIP_CM_DEFLATE},
                       {"OEBPS/text.xhtml", text, ZIP_CM_DEFLATE},
                       {"OEBPS/noise.bin", noise_text, ZIP_CM_DEFLATE},
                       {"OEBPS/stored.bin", noise_text, ZIP_CM_STORE},
                       {"OEBPS/caf\xC3\xA9.xhtml", "x", ZIP_CM_DEFLATE}};
  for (std::size_t i = 0; i < es.size(); ++i) {
    EXPECT_EQ(es[i].name, want[i].name);
    EXPECT_EQ(es[i].data, want[i].data) << es[i].name;
    EXPECT_EQ(es[i].method, want[i].method) << es[i].name;
    EXPECT_EQ(es[i].dos_date, 0x21) << es[i].name;
    EXPECT_EQ(es[i].dos_time, 0) << es[i].name;
  }
  EXPECT_LT(bytes.size(), text.size() / 10 + 2 * noise.size() + 4096);  // the text really is compressed
}

// A repeated name and an unsupported level are refused with errors of kind
// Other; the entries accepted before still make a whole archive, and the
// same entries always give the same bytes.
TEST(PellixZipWriter, RefusalsAndSameBytesForSameEntries) {
  auto build = [](bool with_refusals) {
    ZipWriter zip;
    EXPECT_TRUE(zip.add("a.txt", std::string("first"), true, 6));
    if (with_refusals) {
      auto repeated = zip.add("a.txt", std::string("second"), true, 6);
      EXPECT_FALSE(repeated);
      if (!repeated) {
        EXPECT_EQ(repeated.error().kind, pellix::ErrorKind::Other);
      }
      auto level = zip.add("b.txt", std::string("b"), true, 42);
      EXPECT_FALSE(level);
      if (!level) {
        EXPECT_EQ(level.error().kind, pellix::ErrorKind::Other);
      }
    }
    EXPECT_TRUE(zip.add("c.txt", std::string("third"), true, 6));
    return finish(zip);
  };
  const std::string refused = build(true);
  auto es = read_zip(refused);
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0].data, "first");
  EXPECT_EQ(es[1].name, "c.txt");
  EXPECT_EQ(refused, build(false));
}

// Large entries are compressed into room sized from their first block: a book
// whose start is plain text and whose rest is noise still comes out whole,
// and every entry's data is the very stream a one-shot deflate gives.
TEST(PellixZipWriter, LargeEntriesGiveTheOneShotDeflateStream) {
  std::mt19937 rng(11);
  std::string text;
  while (text.size() < 400000) text += "<p>Chapter " + std::to_string(text.size() % 97) + " of the long voyage.</p>\n";
  std::string mixed = text.substr(0, 100000);
  while (mixed.size() < 600000) mixed += static_cast<char>(rng());
  std::string noise;
  while (noise.size() < 300000) noise += static_cast<char>(rng());

  for (const std::string* data : {&text, &mixed, &noise}) {
    ZipWriter zip;
    ASSERT_TRUE(zip.add("e", *data, true, 6));
    const std::string bytes = finish(zip);
    auto es = read_zip(bytes);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].data, *data);

    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    ASSERT_NE(c, nullptr);
    std::string want(libdeflate_deflate_compress_bound(c, data->size()), '\0');
    want.resize(libdeflate_deflate_compress(c, data->data(), data->size(), want.data(), want.size()));
    libdeflate_free_compressor(c);
    constexpr std::size_t kLocal = 30 + 1, kCentral = 46 + 1, kEnd = 22;
    ASSERT_EQ(bytes.size(), kLocal + want.size() + kCentral + kEnd);
    EXPECT_TRUE(bytes.compare(kLocal, want.size(), want) == 0) << data->size();
  }
}

// An entry placed earlier with add_at gives the very archive that adding the
// entries in their final order gives (local headers and directory offsets
// alike), and another reader finds each entry where it was placed.
TEST(PellixZipWriter, EntriesPlacedEarlierMakeTheSameArchive) {
  std::string body;
  while (body.size() < 100000) body += "<p>Tide tables for the harbour.</p>\n";
  ZipWriter in_order;
  ASSERT_TRUE(in_order.add("mimetype", std::string("application/epub+zip"), false, 0));
  ASSERT_TRUE(in_order.add("head.opf", std::string("<package/>"), true, 6));
  ASSERT_TRUE(in_order.add("toc.ncx", std::string("<ncx/>"), true, 6));
  ASSERT_TRUE(in_order.add("one.xhtml", body, true, 6));
  ASSERT_TRUE(in_order.add("two.xhtml", body + "end", true, 6));

  ZipWriter placed;
  ASSERT_TRUE(placed.add("mimetype", std::string("application/epub+zip"), false, 0));
  ASSERT_TRUE(placed.add("one.xhtml", body, true, 6));
  ASSERT_TRUE(placed.add("two.xhtml", body + "end", true, 6));
  ASSERT_TRUE(placed.add_at(1, "head.opf", std::string("<package/>"), true, 6));
  ASSERT_TRUE(placed.add_at(2, "toc.ncx", std::string("<ncx/>"), true, 6));
  EXPECT_FALSE(placed.add_at(0, "one.xhtml", std::string("again"), true, 6));  // names stay unique
  EXPECT_EQ(placed.entry_count(), 5u);

  const std::string expected = finish(in_order);
  const std::string bytes = finish(placed);
  EXPECT_EQ(bytes, expected);
  auto es = read_zip(bytes);
  ASSERT_EQ(es.size(), 5u);
  const char* names[] = {"mimetype", "head.opf", "toc.ncx", "one.xhtml", "two.xhtml"};
  for (std::size_t i = 0; i < es.size(); ++i) EXPECT_EQ(es[i].name, names[i]);
  EXPECT_EQ(es[4].data, body + "end");

  // A position past the end appends.
  ZipWriter tail;
  ASSERT_TRUE(tail.add("a.txt", std::string("a"), true, 6));
  ASSERT_TRUE(tail.add_at(7, "b.txt", std::string("b"), true, 6));
  auto ts = read_zip(finish(tail));
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(ts[1].name, "b.txt");
}

}  // namespace
