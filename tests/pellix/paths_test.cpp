// Archive paths, media types and escaping of outside text.
#include <gtest/gtest.h>

#include "export/escape.hpp"
#include "export/package.hpp"
#include "export/paths.hpp"

namespace {

using namespace pellix::export_;

TEST(PellixPaths, NormalisedByComponents) {
  struct Case {
    const char* in;
    const char* want;
    bool usable;
  };
  // Both slashes separate components, and empty ones and "." disappear. ".." removes the component
  // before it, or vanishes when there is none. So "a/./b/../c.png" goes from a to a/b, back to a,
  // and ends as "a/c.png", while "../../x.png" is left with "x.png".
  const Case cases[] = {
      {"/Text/ch1.html", "Text/ch1.html", true},   {"Text\\ch1.html", "Text/ch1.html", true},
      {"Text//ch1.html", "Text/ch1.html", true},   {"\\Text\\ch1.html", "Text/ch1.html", true},
      {"a/./b/../c.png", "a/c.png", true},         {"../../x.png", "x.png", true},
      {"..", "", false},                           {"", "", false},
      {"./", "", false},                           {"C:/Windows/x.png", "C:/Windows/x.png", false},
      {"c:x", "c:x", false},                       {"ok:name.png", "ok:name.png", true},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(pellix::export_::epub::normalize_path(k.in), k.want) << k.in;
    // Normalising leaves a drive letter as it is, so refusing it is the job of the second check,
    // as is refusing an empty result. A colon after a longer word, as in "ok:name.png", is
    // allowed.
    EXPECT_EQ(pellix::export_::epub::usable_entry_name(pellix::export_::epub::normalize_path(k.in)), k.usable) << k.in;
  }
  // The explicit length keeps the zero byte and the b after it; without it the string would stop
  // at "a" and the test would check an ordinary name.
  EXPECT_FALSE(pellix::export_::epub::usable_entry_name(std::string("a\0b", 3)));
}

TEST(PellixPaths, MediaTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the last extension counts, in any case, so "x.tar.gz" is judged by gz. A name that is
  // nothing but ".css" has no extension, and in "dir.css\\file" the backslash ends a folder name,
  // so that dot does not count either. What is not recognised gets the general binary type.
  const Case cases[] = {
      {"part0001.html", "application/xhtml+xml"}, {"images/COVER.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},                   {"a.Png", "image/png"},
      {"a.gif", "image/gif"},                     {"a.svg", "image/svg+xml"},
      {"f.ttf", "font/ttf"},                      {"f.otf", "font/otf"},
      {"f.woff", "font/woff"},                    {"f.woff2", "font/woff2"},
      {"s.css", "text/css"},                      {"x.js", "application/javascript"},
      {"toc.ncx", "application/x-dtbncx+xml"},    {"c.opf", "application/oebps-package+xml"},
      {"images/photo.webp", "application/octet-stream"},
      {"fonts/x.tar.gz", "application/octet-stream"},
      {".css", "application/octet-stream"},        {"dir.css\\file", "application/octet-stream"},
      {"noext", "application/octet-stream"},
  };
  for (const auto& k : cases) EXPECT_EQ(pellix::export_::epub::media_type_for(k.path), k.type) << k.path;

  auto sniff = [](std::string_view s) {
    return pellix::export_::epub::sniff_media_type({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(sniff("\xFF\xD8\xFF\xE0"), "image/jpeg");
  EXPECT_EQ(sniff("GIF89a.."), "image/gif");
  // The length is given because the four zero bytes would otherwise end the text after "RIFF".
  // Four parts of four bytes make 16.
  EXPECT_EQ(sniff(std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16)), "image/webp");
  // Leading spaces and an XML declaration stand before the svg element, so looking at the first
  // bytes alone is not enough.
  EXPECT_EQ(sniff("  <?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg'/>"), "image/svg+xml");
  EXPECT_FALSE(sniff("BM"));
  EXPECT_FALSE(sniff(""));
}

TEST(PellixEscape, HostileTextBecomesWellFormedXml) {
  // XML 1.0 forbids most control characters as well as U+FFFE and U+FFFF, so these are dropped
  // while tab, newline and carriage return stay. The three spaces before "ok" are the ones that
  // stood around the two dropped characters. Malformed UTF-8 becomes one U+FFFD per byte: one for
  // FF, three for the encoded surrogate ED A0 80 and two for the overlong C0 AF.
  std::string hostile = "a&b<c>d\"e'f ]]> \x01\x08\x0b\x0c\x1f\t\n\r \xEF\xBF\xBE \xEF\xBF\xBF ok \xC3\xA9 \xFF \xED\xA0\x80 \xC0\xAF";
  EXPECT_EQ(pellix::export_::epub::xml_escape(hostile),
            "a&amp;b&lt;c&gt;d&quot;e&apos;f ]]&gt; \t\n\r   ok \xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
            "\xEF\xBF\xBD\xEF\xBF\xBD");
  // The two escapers differ in how they write an apostrophe, so swapping one for the other changes
  // the output.
  EXPECT_EQ(html_synth::escape_text("'x'"), "&#39;x&#39;");
  EXPECT_EQ(pellix::export_::epub::xml_escape("'x'"), "&apos;x&apos;");
}

TEST(PellixPackage, IdsRefinementsAndPositions) {
  pellix::Metadata m;
  m.authors = {"A", "B", "C"};
  m.author_sort = "A, A";
  m.contributors = {{"X", std::string("X, X"), std::string("edt")}};
  m.collection = pellix::Collection{4.0, "S", std::nullopt};
  std::string opf = pellix::export_::epub::write_opf(m, {}, {});
  // The numbers in the ids run on across the kinds of element: three authors take 2 to 4, the
  // contributor 5 and the collection 6. The sort name refines the first author only, which is why
  // creator3 follows directly after it.
  for (const char* want :
       {"<dc:creator id=\"creator2\">A</dc:creator>\n    <meta refines=\"#creator2\" property=\"file-as\">A, A</meta>\n"
        "    <dc:creator id=\"creator3\">",
        "<dc:contributor id=\"contrib5\">X</dc:contributor>\n    <meta refines=\"#contrib5\" property=\"role\" "
        "scheme=\"marc:relators\">edt</meta>\n    <meta refines=\"#contrib5\" property=\"file-as\">X, X</meta>\n",
        "<meta refines=\"#collection6\" property=\"group-position\">4</meta>"})
    EXPECT_NE(opf.find(want), std::string::npos) << want;

  // Whole numbers lose their decimals and fractions keep them. A value too large for a 64-bit
  // integer is held at the largest one, and NaN or infinity gives no text at all.
  EXPECT_EQ(pellix::export_::epub::group_position_text(1.5), "1.5");
  EXPECT_EQ(pellix::export_::epub::group_position_text(-3.0), "-3");
  EXPECT_EQ(pellix::export_::epub::group_position_text(1e300), "9223372036854775807");
  EXPECT_EQ(pellix::export_::epub::group_position_text(0.1), "0.1");
  EXPECT_FALSE(pellix::export_::epub::group_position_text(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(pellix::export_::epub::group_position_text(std::numeric_limits<double>::infinity()));
  // With no text for the position, the whole group-position element has to be left out.
  m.collection->position = std::numeric_limits<double>::infinity();
  EXPECT_EQ(pellix::export_::epub::write_opf(m, {}, {}).find("group-position"), std::string::npos);

  pellix::Metadata none;
  // A sort name without an author has no creator element to refine, so it must not be written.
  none.author_sort = "x";
  EXPECT_EQ(pellix::export_::epub::write_opf(none, {}, {}).find("file-as"), std::string::npos);
}

TEST(PellixPackage, VeryDeepTableOfContentsIsWrittenIteratively) {
  std::vector<pellix::TocEntry> toc;
  pellix::TocEntry* level = &toc.emplace_back("0", "a.xhtml");
  // The pointer stays valid because each list receives one entry and so never moves it afterwards.
  for (int i = 1; i < 50000; ++i) level = &level->children.emplace_back(std::to_string(i), "a.xhtml#" + std::to_string(i));
  std::string ncx = pellix::export_::epub::write_ncx({}, toc);
  std::string nav = pellix::export_::epub::write_nav({}, toc);
  // Play order starts at 1 while the titles start at 0, so the deepest entry, 49999, carries
  // 50000.
  EXPECT_NE(ncx.find("playOrder=\"50000\""), std::string::npos);
  EXPECT_NE(nav.find("a.xhtml#49999"), std::string::npos);
  // Equal counts of start and end tags show that the writer closes what it opens on the way back
  // up. Moving on by one after a match keeps find from returning the same place again.
  std::size_t opened = 0, closed = 0;
  for (std::size_t at = 0; (at = ncx.find("<navPoint ", at)) != std::string::npos; ++at) ++opened;
  for (std::size_t at = 0; (at = ncx.find("</navPoint>", at)) != std::string::npos; ++at) ++closed;
  EXPECT_EQ(opened, 50000u);
  EXPECT_EQ(closed, 50000u);
}

}  // namespace
