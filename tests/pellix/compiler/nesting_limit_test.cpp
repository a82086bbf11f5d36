// Bounding element nesting ahead of the tree builder: what is flattened, what
// is left alone, and that deep chapters parse to a bounded tree with their text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compiler/nesting_limit.hpp"
#include "compiler/tree_sink.hpp"

namespace pellix::compiler {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t k = 0; k < n; ++k) out += s;
  return out;
}

// The deepest element nesting of the arena, and all of its text in order.
std::pair<std::size_t, std::string> depth_and_text(const tree_sink::Dom& dom) {
  std::size_t deepest = 0;
  std::string text;
  std::vector<std::pair<tree_sink::NodeId, std::size_t>> stack{{dom.document, 0}};
  while (!stack.empty()) {
    const auto [id, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    const tree_sink::Node& n = dom.nodes[id];
    if (const std::string* t = n.text()) text += *t;
    const auto kids = dom.children(n.first_child);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return {deepest, text};
}

TEST(NestingLimit, FlattensBeyondTheLimit) {
  struct Case {
    const char* name;
    std::string html;
    std::size_t limit;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"excess start tags and their end tags are dropped",
       "<div><div><div id=x><div>a<div>b</div></div>c</div></div></div>d", 2,
       "<div><div>abc</div></div>d"},
      {"shallow markup is left alone", "<div><p>x</p></div>", 2, std::nullopt},
      {"unclosed paragraphs, items and cells do not nest",
       "<ul>" + repeat("<li><p>a", 50) + "</ul><table>" + repeat("<tr><td>x<td>y", 50) + "</table>" +
           "<dl>" + repeat("<dt>t<dd>d", 50) + "</dl><select>" + repeat("<option>o", 50) + "</select>",
       4, std::nullopt},
      {"void and self-closing foreign elements do not nest",
       repeat("<br><img src=x><hr>", 50) + "<svg>" + repeat("<path d='M0'/>", 50) + "</svg>", 2, std::nullopt},
      {"tags inside comments, raw text and attribute values do not count",
       "<!--<div><div><div>--><style><div><div></style><script>if(a<b)'<div><div>'</script>"
       "<p title='<div><div>'><textarea><div><div></textarea>",
       2, std::nullopt},
      {"an end tag does not close across a table cell",
       repeat("<div><table><tr><td></div>", 3) + "x", 7, "<div><table><tr><td></div><div><table></div>x"},
      {"headings close each other",  repeat("<h1>a<h2>b", 20), 2, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(limit_nesting(c.html, c.limit), c.expected) << c.name;
  }
}

TEST(NestingLimit, DeepChapterParsesToABoundedTreeWithItsText) {
  constexpr std::size_t deep = 100'000;
  const std::string html = "<body>" + repeat("<div>x", deep) + repeat("</div>", deep) + "<p>end</p>";
  const tree_sink::Dom dom = tree_sink::parse_html(html);
  const auto [depth, text] = depth_and_text(dom);
  EXPECT_LE(depth, MAX_NESTING_DEPTH + 3);  // document, html and body above the divs
  EXPECT_GE(depth, MAX_NESTING_DEPTH);
  EXPECT_EQ(text, repeat("x", deep) + "end");
  // The paragraph after the deep part is back at body level.
  const tree_sink::NodeId p = *dom.find_element("p");
  EXPECT_EQ(dom.element(dom.nodes[p].parent)->name.local, "body");
}

TEST(NestingLimit, NestingThatEndTagsCannotUndoIsBoundedToo) {
  // The tree builder ignores an end tag whose element lies outside the
  // current table cell, so each round nests three levels deeper.
  const std::string html = repeat("<div><table><tr><td></div>y", 5'000);
  const auto [depth, text] = depth_and_text(tree_sink::parse_html(html));
  EXPECT_LE(depth, MAX_NESTING_DEPTH + 8);
  EXPECT_EQ(text, repeat("y", 5'000));
}

TEST(NestingLimit, NoscriptRenamingReportsWhereItRenamed) {
  const std::string html = "<head><noscript>a</noscript></head><body><NoScript>b</noscript>";
  const PreparedMarkup prepared = prepare_markup(html, MAX_NESTING_DEPTH, true);
  ASSERT_TRUE(prepared.text.has_value());
  EXPECT_EQ(*prepared.text, "<head><noframes>a</noframes></head><body><noembed>b</noembed>");
  EXPECT_EQ(prepared.noscript_starts, (std::vector<std::uint32_t>{6, 41}));
  EXPECT_FALSE(prepare_markup(html, MAX_NESTING_DEPTH, false).text.has_value());
}

}  // namespace
}  // namespace pellix::compiler
