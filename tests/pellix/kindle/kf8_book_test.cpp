// Whole KF8 books of our own making: table-of-contents entries landing on
// their headings, embedded fonts exported and referred to, drawings kept.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "book.hpp"
#include "export/epub.hpp"
#include "import/azw3_importer.hpp"
#include "mobi/kf8_fonts.hpp"
#include "mobi/xhtml_repair.hpp"
#include "pellix/kindle/kf8_builder.hpp"
#include "pellix/zip_reader.hpp"

namespace {

namespace k = pellix_test::kindle;
using k::Bytes;

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes read_cover() { return read_file(std::string(ZINTH_SOURCE_DIR) + "/tests/fixtures/kindle/src/cover.png"); }

using k::fake_font;
using k::kFontKey;

std::unique_ptr<pellix::import::azw3::Azw3Importer> open_sample() {
  auto parsed = pellix::import::azw3::parse(pellix::io::ByteSource::from_bytes(k::build_kf8_book(k::sample_kf8_book(read_cover()))));
  EXPECT_TRUE(parsed) << parsed.error().message;
  return parsed ? std::move(*parsed) : nullptr;
}

TEST(KindleKf8Book, TocEntriesLandOnTheirHeadings) {
  auto imp = open_sample();
  ASSERT_TRUE(imp);
  // Until the parts are built the entries name whole part files.
  ASSERT_EQ(imp->toc().size(), 2u);
  EXPECT_EQ(imp->toc()[0].href, "part0000.html");
  std::vector<std::string> parts;
  for (const auto& item : imp->spine()) {
    auto raw = imp->load_raw(item.id);
    ASSERT_TRUE(raw) << raw.error().message;
    EXPECT_TRUE(pellix::mobi::is_well_formed_xml(*raw)) << text(*raw);
    parts.push_back(text(*raw));
  }
  const auto& toc = imp->toc();
  ASSERT_EQ(toc[0].children.size(), 1u);
  // An id already on the heading is used; a heading without one gets one.
  EXPECT_EQ(toc[0].href, "part0000.html#start");
  const std::string& second = toc[0].children[0].href;
  ASSERT_TRUE(second.starts_with("part0000.html#")) << second;
  EXPECT_NE(parts[0].find("<h2 id=\"" + second.substr(14) + "\">Second heading"), std::string::npos) << parts[0];
  const std::string& third = toc[1].href;
  ASSERT_TRUE(third.starts_with("part0001.html#")) << third;
  EXPECT_NE(parts[1].find("<h1 id=\"" + third.substr(14) + "\" class=\"c\">Chapter two"), std::string::npos)
      << parts[1];
  // A position link in the text reaches the same heading as the entry.
  EXPECT_NE(parts[1].find("<a href=\"" + second + "\">back</a>"), std::string::npos) << parts[1];
}

TEST(KindleKf8Book, FontsAreExportedAndTheStylesheetPointsAtThem) {
  auto imp = open_sample();
  ASSERT_TRUE(imp);
  std::vector<std::string> assets;
  for (const auto& a : imp->list_assets()) assets.push_back(a.string());
  EXPECT_EQ(assets, (std::vector<std::string>{"images/image_0000.png", "fonts/font_0001.ttf", "fonts/font_0002.otf",
                                              "styles/flow0001.css"}));
  auto ttf = imp->load_asset("fonts/font_0001.ttf");
  ASSERT_TRUE(ttf) << ttf.error().message;
  EXPECT_EQ(*ttf, fake_font("\x00\x01\x00\x00", 3000));
  auto otf = imp->load_asset("fonts/font_0002.otf");
  ASSERT_TRUE(otf) << otf.error().message;
  EXPECT_EQ(*otf, fake_font("OTTO", 500));
  auto css = imp->load_asset("styles/flow0001.css");
  ASSERT_TRUE(css);
  EXPECT_NE(text(*css).find("src: url(../fonts/font_0001.ttf);"), std::string::npos) << text(*css);
  EXPECT_NE(text(*css).find("src: url(../fonts/font_0002.otf);"), std::string::npos) << text(*css);
  auto image_as_font = imp->load_asset("fonts/font_0000.ttf");
  ASSERT_FALSE(image_as_font);
  EXPECT_EQ(image_as_font.error().message, "Invalid FONT record");
}

TEST(KindleKf8Book, FontRecordsAreDecodedWithinBounds) {
  const Bytes font = fake_font("wOFF", 2000);
  EXPECT_EQ(pellix::mobi::decode_font_record(k::font_record(font, false)).value(), font);
  EXPECT_EQ(pellix::mobi::decode_font_record(k::font_record(font, false, kFontKey)).value(), font);
  EXPECT_EQ(pellix::mobi::decode_font_record(k::font_record(font, true)).value(), font);
  EXPECT_EQ(pellix::mobi::font_record_extension(k::font_record(font, true, kFontKey)), "woff");

  auto patched = [&](std::size_t at, std::uint32_t v) {
    Bytes r = k::font_record(font, true, kFontKey);
    k::put_be32(r, at, v);
    return r;
  };
  Bytes corrupt = k::font_record(font, true);
  corrupt[30] ^= 0xFF;
  // Far more than the cap once inflated, from a record of a few KB.
  Bytes bomb = k::font_record(Bytes((pellix::mobi::kMaxFontSize) + 1, 0), true, {}, 1);
  bomb[4] = bomb[5] = bomb[6] = 0;  // the header claims a small font
  struct Case {
    const char* name;
    Bytes record;
    std::string error;
  } cases[] = {
      {"short header", k::bytes_of("FONT\0\0\0\0"), "Invalid FONT record"},
      {"data beyond the record", patched(12, 1u << 30), "Invalid FONT record"},
      {"key beyond the record", patched(20, 1u << 30), "Invalid FONT record"},
      {"empty key", patched(16, 0), "Invalid FONT record"},
      {"size claim over the cap", patched(4, 1u << 30), "Font exceeds 16 MiB"},
      {"corrupt data", corrupt, "Font data is corrupt"},
      {"inflates past the cap", bomb, "Font exceeds 16 MiB"},
  };
  for (const auto& c : cases) {
    auto r = pellix::mobi::decode_font_record(c.record);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

TEST(KindleKf8Book, ExportedBookKeepsDrawingFontsAndAnchors) {
  auto imp = open_sample();
  ASSERT_TRUE(imp);
  pellix::Book book(std::move(imp));
  std::ostringstream out;
  ASSERT_TRUE(pellix::export_::epub::export_epub({}, book, out));
  std::map<std::string, std::string> files;
  for (auto& e : pellix_test::read_zip(out.str())) files[e.name] = e.data;
  ASSERT_TRUE(files.count("OEBPS/fonts/font_0001.ttf"));
  const std::string& cover = files["OEBPS/part0001.html"];
  EXPECT_NE(cover.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos) << cover;
  EXPECT_NE(cover.find("xlink:href=\"images/image_0000.png\""), std::string::npos) << cover;
  const std::string& opf = files["OEBPS/content.opf"];
  EXPECT_NE(opf.find("href=\"part0001.html\" media-type=\"application/xhtml+xml\" properties=\"svg\""),
            std::string::npos)
      << opf;
  EXPECT_NE(files["OEBPS/nav.xhtml"].find("part0000.html#start"), std::string::npos);
}

}  // namespace
