// Contents entries without a target: labels heading their sub-entries, and
// labels that head nothing, dropped at any depth.
#include <gtest/gtest.h>

#include "export/package.hpp"
#include "export/toc_labels.hpp"

namespace {

using pellix::TocEntry;
namespace epub = pellix::export_::epub;

// A chain of `depth` labels, each holding the next; the last has `leaf_href`.
std::vector<TocEntry> label_chain(std::size_t depth, const std::string& leaf_href) {
  std::vector<TocEntry> top{TocEntry("level 1", "")};
  TocEntry* at = &top.back();
  for (std::size_t i = 2; i <= depth; ++i) {
    at->children.emplace_back("level " + std::to_string(i), i == depth ? leaf_href : "");
    at = &at->children.back();
  }
  return top;
}

TEST(PellixTocLabels, LabelsThatHeadNothingAreDroppedAtAnyDepth) {
  auto dead = label_chain(20000, "");
  epub::drop_empty_labels(dead);
  EXPECT_TRUE(dead.empty());
  auto live = label_chain(20000, "c.xhtml#end");
  epub::drop_empty_labels(live);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(epub::first_target(live[0]), "c.xhtml#end");
  // Siblings keep their order; only the empty label goes.
  std::vector<TocEntry> mixed{TocEntry("a", "a.xhtml"), TocEntry("gone", ""),
                              TocEntry("label", "", {TocEntry("b", "b.xhtml")})};
  epub::drop_empty_labels(mixed);
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[1].title, "label");
}

TEST(PellixTocLabels, ALabelIsASpanInTheNavigationAndOpensAtItsFirstEntryInTheNcx) {
  pellix::Metadata m;
  m.title = "T";
  const std::vector<TocEntry> toc{TocEntry("Part", "", {TocEntry("One", "one.xhtml"), TocEntry("Two", "two.xhtml")})};
  const std::string nav = epub::write_nav(m, toc);
  EXPECT_NE(nav.find("<li><span>Part</span>"), std::string::npos) << nav;
  const std::string ncx = epub::write_ncx(m, toc);
  EXPECT_NE(ncx.find("<text>Part</text></navLabel>\n      <content src=\"one.xhtml\"/>"), std::string::npos) << ncx;
  // The label shares the play order of the entry it opens at.
  EXPECT_NE(ncx.find("id=\"navPoint-1\" playOrder=\"1\""), std::string::npos) << ncx;
  EXPECT_NE(ncx.find("id=\"navPoint-2\" playOrder=\"1\""), std::string::npos) << ncx;
}

}  // namespace
