// Whole KF8 books of our own making: table-of-contents entries landing on
// their headings, embedded fonts exported and referred to, drawings kept.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "pellix/book.hpp"
#include "export/epub.hpp"
#include "import/azw3_importer.hpp"
#include "mobi/kf8_fonts.hpp"
#include "mobi/xhtml_repair.hpp"
#include "pellix/kindle/kf8_builder.hpp"
#include "pellix/zip_reader.hpp"

namespace {

namespace k = pellix_test::kindle;
using k::Bytes;

std::string book_text(const Bytes& b) { return {b.begin(), b.end()}; }

// Stream buffer iterators copy bytes as they are, without skipping white space. A file that cannot
// be opened gives an empty result, not an error.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes read_cover() { return read_file(std::string(ZINTH_SOURCE_DIR) + "/tests/fixtures/kindle/src/cover.png"); }

using k::fake_font;
using k::kFontKey;

// Builds and parses the sample book afresh on each call, since loading parts changes the
// importer's contents entries. ASSERT macros cannot be used in a function that returns a value, so
// a failure is recorded with EXPECT and a null pointer returned; callers must test it before use.
std::unique_ptr<pellix::import::azw3::Azw3Importer> open_sample() {
  auto parsed = pellix::import::azw3::parse(pellix::io::ByteSource::from_bytes(k::build_kf8_book(k::sample_kf8_book(read_cover()))));
  EXPECT_TRUE(parsed) << parsed.error().message;
  return parsed ? std::move(*parsed) : nullptr;
}

TEST(KindleKf8Book, TocEntriesLandOnTheirHeadings) {
  auto imp = open_sample();
  ASSERT_TRUE(imp);
  // Until their parts are loaded the entries name whole part files.
  ASSERT_EQ(imp->toc().size(), 2u);
  EXPECT_EQ(imp->toc()[0].href, "part0000.html");
  std::vector<std::string> parts;
  // Loading is what completes the contents entries, so every part is loaded before the fragment
  // ids are checked. The texts are kept in spine order, which lets parts[0] stand for
  // part0000.html.
  for (const auto& item : imp->spine()) {
    auto raw = imp->load_raw(item.id);
    ASSERT_TRUE(raw) << raw.error().message;
    EXPECT_TRUE(pellix::mobi::is_well_formed_xml(*raw)) << book_text(*raw);
    parts.push_back(book_text(*raw));
  }
  const auto& toc = imp->toc();
  ASSERT_EQ(toc[0].children.size(), 1u);
  // An id already on the heading is used; a heading without one gets one.
  EXPECT_EQ(toc[0].href, "part0000.html#start");
  const std::string& second = toc[0].children[0].href;
  ASSERT_TRUE(second.starts_with("part0000.html#")) << second;
  // "part0000.html#" is 14 characters long, so substr(14) leaves the bare id. The id is taken from
  // the entry and then looked for in the heading, so the test does not depend on how new ids are
  // spelled.
  EXPECT_NE(parts[0].find("<h2 id=\"" + second.substr(14) + "\">Second heading"), std::string::npos) << parts[0];
  const std::string& third = toc[1].href;
  ASSERT_TRUE(third.starts_with("part0001.html#")) << third;
  // The heading already has a class; the new id must be added without losing it.
  EXPECT_NE(parts[1].find("<h1 id=\"" + third.substr(14) + "\" class=\"c\">Chapter two"), std::string::npos)
      << parts[1];
  // A position link in the text reaches the same heading as the entry.
  EXPECT_NE(parts[1].find("<a href=\"" + second + "\">back</a>"), std::string::npos) << parts[1];
}

// Parts are made one at a time: each is the same whatever was loaded before
// it, and a contents entry gains its fragment id when its own part is loaded.
TEST(KindleKf8Book, PartsAreAlikeInAnyLoadOrder) {
  // Two importers are needed because loaded parts leave their mark on the contents entries; a
  // single one would carry the first pass over into the second.
  auto forward = open_sample();
  auto backward = open_sample();
  ASSERT_TRUE(forward && backward);
  const std::size_t n = forward->spine().size();
  ASSERT_GE(n, 2u);
  std::vector<std::string> first(n), second(n);
  for (std::size_t i = 0; i < n; ++i) first[i] = book_text(*forward->load_raw(forward->spine()[i].id));
  // The index is unsigned, so the test comes before the decrement: the body sees n - 1 down to 0
  // and the loop ends without a negative value.
  for (std::size_t i = n; i-- > 0;) second[i] = book_text(*backward->load_raw(backward->spine()[i].id));
  EXPECT_EQ(first, second);

  auto one = open_sample();
  ASSERT_TRUE(one);
  // Loads only the second part, leaving the first untouched.
  ASSERT_TRUE(one->load_raw(1));
  EXPECT_EQ(one->toc()[0].href, "part0000.html") << "its part is not loaded yet";
  // The forward importer has loaded all its parts, so its entry is the finished one to compare
  // with. Equality shows that the id does not depend on part 0 having been loaded first.
  EXPECT_EQ(one->toc()[1].href, forward->toc()[1].href);
  ASSERT_TRUE(one->load_raw(0));
  EXPECT_EQ(one->toc()[0].href, "part0000.html#start");
}

TEST(KindleKf8Book, FontsAreExportedAndTheStylesheetPointsAtThem) {
  auto imp = open_sample();
  ASSERT_TRUE(imp);
  std::vector<std::string> assets;
  for (const auto& a : imp->list_assets()) assets.push_back(a.string());
  // Images and fonts share one numbering: the image is 0000, so the fonts start at 0001. The order
  // of the list is checked too.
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
  // The stylesheet lies in styles/, so its font addresses must climb one folder first.
  EXPECT_NE(book_text(*css).find("src: url(../fonts/font_0001.ttf);"), std::string::npos) << book_text(*css);
  EXPECT_NE(book_text(*css).find("src: url(../fonts/font_0002.otf);"), std::string::npos) << book_text(*css);
  // Number 0000 is the image. Asking for it under a font name must fail as a bad font record and
  // not hand out the image's bytes.
  auto image_as_font = imp->load_asset("fonts/font_0000.ttf");
  ASSERT_FALSE(image_as_font);
  EXPECT_EQ(image_as_font.error().message, "Invalid FONT record");
}

TEST(KindleKf8Book, FontRecordsAreDecodedWithinBounds) {
  const Bytes font = fake_font("wOFF", 2000);
  // The font must come back byte for byte whether the record is plain, keyed or compressed.
  EXPECT_EQ(pellix::mobi::decode_font_record(k::font_record(font, false)).value(), font);
  EXPECT_EQ(pellix::mobi::decode_font_record(k::font_record(font, false, kFontKey)).value(), font);
  EXPECT_EQ(pellix::mobi::decode_font_record(k::font_record(font, true)).value(), font);
  // This record is both compressed and keyed, so its extension cannot be read off the stored bytes
  // as they stand.
  EXPECT_EQ(pellix::mobi::font_record_extension(k::font_record(font, true, kFontKey)), "woff");

  // Overwrites one big-endian header field of a good record that is compressed and keyed. The
  // cases use the claimed size at 4, the data offset at 12, and the key's length at 16 and offset
  // at 20.
  auto patched = [&](std::size_t at, std::uint32_t v) {
    Bytes r = k::font_record(font, true, kFontKey);
    k::put_be32(r, at, v);
    return r;
  };
  Bytes corrupt = k::font_record(font, true);
  // Flips all bits of one byte in the compressed record, which must end in an error and not in a
  // damaged font.
  corrupt[30] ^= 0xFF;
  // Far more than the cap once inflated, from a record of a few KB.
  Bytes bomb = k::font_record(Bytes((pellix::mobi::kMaxFontSize) + 1, 0), true, {}, 1);
  // Clearing the top three bytes leaves a claim of at most 255 bytes, so a check of the header
  // alone lets the record through and the cap has to hold during inflation. The "size claim over
  // the cap" case covers the header check, with the same message.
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
  // The book takes over the importer, so `imp` must not be used after this line.
  pellix::Book book(std::move(imp));
  std::ostringstream out;
  ASSERT_TRUE(pellix::export_::epub::export_epub({}, book, out));
  std::map<std::string, std::string> files;
  // Unpacks the archive from memory by entry name. Looking up a missing name below adds an empty
  // string to the map, so an absent file shows up as a failed search.
  for (auto& e : pellix_test::read_zip(out.str())) files[e.name] = e.data;
  ASSERT_TRUE(files.count("OEBPS/fonts/font_0001.ttf"));
  const std::string& cover = files["OEBPS/part0001.html"];
  EXPECT_NE(cover.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos) << cover;
  // The image address is relative to the part, which lies beside the images folder under OEBPS.
  EXPECT_NE(cover.find("xlink:href=\"images/image_0000.png\""), std::string::npos) << cover;
  const std::string& opf = files["OEBPS/content.opf"];
  // EPUB 3 requires the svg property on a manifest item whose document embeds SVG.
  EXPECT_NE(opf.find("href=\"part0001.html\" media-type=\"application/xhtml+xml\" properties=\"svg\""),
            std::string::npos)
      << opf;
  // Contents entries gain their fragment only once their part is loaded, so this also shows that
  // the navigation file is written from entries completed by loading.
  EXPECT_NE(files["OEBPS/nav.xhtml"].find("part0000.html#start"), std::string::npos);
}

}  // namespace

namespace {

// Well-formed parts take the XML parser instead of the HTML parser; the
// written document must not depend on which one read it.
TEST(KindleKf8Book, WellFormedMarkupIsRepairedAlikeByEitherParser) {
  std::vector<std::string> docs;
  const auto sample = k::sample_kf8_book(read_cover());
  // Joins each part's head, fragments and tail into one document, giving the parsers the markup as
  // it stands before any import.
  for (const auto& p : sample.parts) {
    std::string doc = p.head;
    for (const auto& f : p.fragments) doc += f;
    docs.push_back(doc + p.tail);
  }
  docs.push_back(
      "<?xml version=\"1.0\"?><!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><head>"
      "<style>p { color: red }</style></head><body class=\"b\"><div aid=\"1\"><p align=\"center\">A &amp; "
      "<b>bold <i>it</i></b> &#233;<br/><img src=\"images/image_0001.jpg\" width=\"4\"/></p>"
      "<table><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table><ul><li value=\"3\">x</li></ul><ol><li value=\"3\">y</li>"
      "</ol><b><div>block in bold</div></b><a href=\"#b1\">to</a><span id=\"b1\">t</span><!-- note -->"
      "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>x</mi></math><object>gone</object></div></body></html>");
  auto book = pellix::Book::open(std::string(ZINTH_SOURCE_DIR) + "/tests/fixtures/kindle/book.azw3");
  ASSERT_TRUE(book);
  // These parts have already been repaired by the importer, so the two parsers must also agree on
  // finished output.
  for (const auto& item : book->spine()) docs.push_back(book_text(*book->load_raw(item.id)));
  // The HTML parser moves white space after the body's end into the body.
  auto trimmed = [](std::string s) {
    auto end = s.rfind("</body>");
    auto from = s.find_last_not_of(" \t\r\n", end - 1) + 1;
    return s.erase(from, end - from);
  };
  for (const auto& doc : docs) {
    // The result has two layers: the outer one is empty when the XML parser declines the document,
    // and the inner one holds the text or an error. Declined documents include those at the end of
    // this test, with an unclosed paragraph, an entity that XML does not define, an undeclared
    // prefix, no html root, an internal DTD subset or a foreign vocabulary.
    auto by_xml = pellix::mobi::repair_xml_to_xhtml(doc, "T");
    ASSERT_TRUE(by_xml) << "taken by the XML parser: " << doc;
    ASSERT_TRUE(*by_xml) << by_xml->error().message;
    auto by_html = pellix::mobi::repair_to_xhtml(doc, "T");
    ASSERT_TRUE(by_html);
    EXPECT_EQ(trimmed(**by_xml), trimmed(*by_html));
  }
  // What only the HTML path reads is left to it.
  for (const char* other : {"<html><body><p>open</body></html>", "<html><body>&nbsp;</body></html>",
                            "<html><body><mbp:pagebreak/></body></html>", "<body><p>no html root</p></body>",
                            "<!DOCTYPE html [<!ENTITY e \"x\">]><html><body>&e;</body></html>",
                            "<html xmlns:o=\"urn:o\"><body><o:p>other vocabulary</o:p></body></html>"})
    EXPECT_FALSE(pellix::mobi::repair_xml_to_xhtml(other, "T")) << other;
}

}  // namespace

namespace {

// A part that is well-formed but not valid UTF-8 is decoded with
// replacement characters before it is written.
TEST(KindleKf8Book, InvalidUtf8InAWellFormedPartIsReplaced) {
  k::Kf8BookSpec spec;
  // 0xFF can never occur in UTF-8, while the 0xC3 0xA9 pair before it is valid. The markup itself
  // is well formed, so only the text needs mending.
  spec.parts.push_back({k::kKf8Head, k::kKf8Tail, {"<p>caf\xC3\xA9 bad\xFF byte</p>"}});
  auto imp = pellix::import::azw3::parse(pellix::io::ByteSource::from_bytes(k::build_kf8_book(spec)));
  ASSERT_TRUE(imp) << imp.error().message;
  auto raw = (*imp)->load_raw(0);
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_TRUE(pellix::mobi::is_well_formed_xml(*raw));
  // Only the bad byte is replaced, by the three bytes of U+FFFD. The accented letter must survive,
  // which would fail if the whole text were read in a single-byte encoding.
  EXPECT_NE(book_text(*raw).find("<p>caf\xC3\xA9 bad\xEF\xBF\xBD byte</p>"), std::string::npos) << book_text(*raw);
}

}  // namespace
