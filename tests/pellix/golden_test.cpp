// The writer's templates against committed golden files. Run with
// PELLIX_UPDATE_GOLDEN=1 to rewrite them after an intended change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "export/css_gen.hpp"
#include "export/html_synth.hpp"
#include "export/package.hpp"
#include "pellix/sample_books.hpp"

namespace {

using namespace pellix_test;
using namespace pellix::export_;

// The fatal assertion leaves this helper only, so a missing file does not stop the caller's later
// comparisons. Both directions use binary mode, so line endings count.
void expect_golden(const std::string& name, const std::string& actual) {
  std::string path = std::string(ZINTH_SOURCE_DIR) + "/tests/pellix/golden/" + name;
  // Only the variable's presence is tested, so even a value of 0 rewrites the files. In that mode
  // nothing is compared.
  if (std::getenv("PELLIX_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(actual, want.str()) << name;
}

// Covers a nested level, fragments, characters that need escaping, and a last entry that points
// back to the first one's file.
std::vector<pellix::TocEntry> two_chapters() {
  return {pellix::TocEntry("Chapter 1", "ch1.xhtml",
                           {pellix::TocEntry("Section 1.1", "ch1.xhtml#s1"), pellix::TocEntry("Section 1.2 'b'", "ch1.xhtml#s2")}),
          pellix::TocEntry("Chapter 2 & <more>", "ch2.xhtml"),
          pellix::TocEntry("Chapter 1 again", "ch1.xhtml")};
}

TEST(PellixGolden, PackageDocument) {
  // The paths probe the edges of the OEBPS/ prefix: a name with a space, the bare folder name
  // without a slash, and a lower-case spelling.
  std::vector<pellix::export_::epub::ManifestItem> items = {
      {"chapter_0", "OEBPS/Text/ch 1.xhtml", "application/xhtml+xml", std::nullopt},
      {"asset_0", "OEBPS/images/a.png", "image/png", std::string("cover-image")},
      {"asset_1", "OEBPS", "application/octet-stream", std::nullopt},
      {"asset_2", "oebps/a.png", "image/png", std::nullopt},
  };
  std::vector<std::string> spine = {"chapter_0"};
  expect_golden("full.opf", pellix::export_::epub::write_opf(hostile_metadata(), items, spine));
  // Empty metadata and lists must still give a stable document.
  expect_golden("empty.opf", pellix::export_::epub::write_opf(pellix::Metadata{}, {}, {}));
}

TEST(PellixGolden, NcxAndNavigation) {
  pellix::Metadata m;
  m.title = "Tom & Jerry <2>";
  m.identifier = "urn:isbn:1";
  expect_golden("nested.ncx", pellix::export_::epub::write_ncx(m, two_chapters()));
  expect_golden("empty.ncx", pellix::export_::epub::write_ncx(pellix::Metadata{}, {}));
  expect_golden("nav.xhtml", pellix::export_::epub::write_nav(m, two_chapters()));
}

TEST(PellixGolden, ChapterAndStylesheet) {
  auto imp = rich_importer();
  const auto& ch = imp->chapters[1].model;  // table, lists, code, quote
  // The class name is deliberately unlike the style id, so the output shows that it comes from
  // this map.
  html_synth::ClassNames names{{1, "c7"}};
  auto doc = html_synth::write_document(ch, names, "Chapter Two", "style.css");
  expect_golden("chapter.xhtml", doc.xhtml);
  EXPECT_EQ(doc.sources, std::vector<std::string>{"Images/b.gif"});

  pellix::ir::StylePool pool;
  pellix::ir::ComputedStyle a, b, c;
  a.font_size = pellix::ir::Length::em(1.5f);
  a.font_weight = 700;
  b.text_align = pellix::ir::TextAlign::Center;
  c.language = "en";  // writes no declaration but still gets a rule
  // The three styles take ids 1 to 3 in this order; id 0 is the one that gets no class.
  pool.intern(a);
  pool.intern(b);
  pool.intern(c);
  // Out of order, with 2 repeated, the classless 0, and 9, which the pool does not hold. That
  // leaves 1, 2 and 3, hence three names.
  std::vector<pellix::ir::StyleId> used = {3, 0, 2, 1, 2, 9};
  auto css = css_gen::generate(pool.styles(), used);
  expect_golden("style.css", css.css);
  EXPECT_EQ(css.class_names.size(), 3u);
  EXPECT_FALSE(css.class_names.count(0));
  EXPECT_FALSE(css.class_names.count(9));
  EXPECT_TRUE(css_gen::generate(pool.styles(), {}).css.empty());
}

}  // namespace
