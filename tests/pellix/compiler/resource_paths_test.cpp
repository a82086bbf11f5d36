// Resolving a chapter's references against its path inside the book.
#include <gtest/gtest.h>

#include "compiler/resource_paths.hpp"

namespace {

using namespace pellix::compiler;

TEST(PellixResourcePaths, ResolvesReferencesAgainstTheChapter) {
  struct Case {
    std::string base, reference, want;
  };
  const std::string c1 = "OEBPS/Text/c1.xhtml";
  // The last component of the base is dropped and the reference is walked from there: ".." removes
  // a folder, while "." and empty components disappear. From OEBPS/Text, "../../../x.css" uses up
  // both folders, the third ".." has nothing left to remove, and x.css remains. References with a
  // scheme or a leading slash keep their own path, and percent escapes are not decoded.
  std::vector<Case> cases = {
      {c1, "../Styles/a.css", "OEBPS/Styles/a.css"},
      {c1, "./img/x.png", "OEBPS/Text/img/x.png"},
      {c1, "../../../x.css", "x.css"},
      {c1, "/x.css", "/x.css"},
      {c1, "http://example.com/a/../b.css", "http://example.com/a/../b.css"},
      {c1, "c2.xhtml#s1", "OEBPS/Text/c2.xhtml#s1"},
      {c1, "#note", "OEBPS/Text/#note"},
      {c1, "a//b/./c.css?x=../y", "OEBPS/Text/a/b/c.css?x=../y"},  // a query is part of its component
      {c1, "A%20B.css", "OEBPS/Text/A%20B.css"},
      {c1, "\\root\\a.css", "/root/a.css"},  // a backslash start stands at the root
      {c1, "sub\\b.css", "OEBPS/Text/sub/b.css"},
      {"/abs/c.xhtml", "../../up.css", "/up.css"},  // never above the root
      {"content.html", "#filepos12", "#filepos12"},
      {"content.html", "images/image_00001.jpg", "images/image_00001.jpg"},
      {"", "a/./b.css", "a/b.css"},
      {"OEBPS\\Text\\c1.xhtml", "a.css", "OEBPS/Text/a.css"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_href(c.base, c.reference).string(), c.want) << c.base << " + " << c.reference;
}

TEST(PellixResourcePaths, RewritesSourcesAndTargetsOfAChapter) {
  pellix::ir::Chapter ch;
  auto& s = ch.semantics;
  // The maps are keyed by node id and filled by hand on a chapter without nodes, so the rewriting
  // is tested on the maps alone.
  s.srcs = {{1, "../Images/p.jpg"}, {2, "data:image/png;base64,AAAA"}, {3, "http://x.org/p.png"}};
  s.hrefs = {{4, "c2.xhtml#s1"},    {5, "#note"},          {6, "mailto:a@b.c"}, {7, "MAILTO:a@b.c"},
             {8, "https://x.org/"}, {9, "data:text/html,x"}};
  // The text looks like a relative path on purpose: descriptions share the structure with sources
  // and targets but must not be rewritten.
  s.alts = {{1, "../not/a/path"}};
  // resolve_href on its own turns "#note" into "OEBPS/Text/#note", as the table above shows. The
  // chapter-wide step must therefore leave hrefs that are a bare fragment out of the resolving.
  resolve_resource_paths(ch, "OEBPS/Text/c1.xhtml");
  EXPECT_EQ(s.srcs.at(1), "OEBPS/Images/p.jpg");
  EXPECT_EQ(s.srcs.at(2), "data:image/png;base64,AAAA");
  EXPECT_EQ(s.srcs.at(3), "http://x.org/p.png");
  EXPECT_EQ(s.hrefs.at(4), "OEBPS/Text/c2.xhtml#s1");
  EXPECT_EQ(s.hrefs.at(5), "#note");  // a target in the chapter itself keeps pointing there
  EXPECT_EQ(s.hrefs.at(6), "mailto:a@b.c");
  EXPECT_EQ(s.hrefs.at(7), "OEBPS/Text/MAILTO:a@b.c");
  EXPECT_EQ(s.hrefs.at(8), "https://x.org/");
  EXPECT_EQ(s.hrefs.at(9), "data:text/html,x");
  EXPECT_EQ(s.alts.at(1), "../not/a/path");

  // With a base that has no folder there is nothing to put in front, so both kinds of reference
  // come out as they went in.
  pellix::ir::Chapter mobi;
  mobi.semantics.hrefs = {{1, "#filepos12"}};
  mobi.semantics.srcs = {{2, "images/image_00001.jpg"}};
  resolve_resource_paths(mobi, "content.html");
  EXPECT_EQ(mobi.semantics.hrefs.at(1), "#filepos12");
  EXPECT_EQ(mobi.semantics.srcs.at(2), "images/image_00001.jpg");
}

}  // namespace
