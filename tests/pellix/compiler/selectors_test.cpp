// Selector parsing, specificity and matching against parsed chapters.
#include <gtest/gtest.h>

#include <string>

#include "compiler/css/selectors.hpp"
#include "compiler/css/sibling_positions.hpp"
#include "compiler/dom.hpp"
#include "compiler/tree_sink.hpp"

namespace pellix::compiler::css {
namespace {

using tree_sink::Dom;

// Each element under test has an id, by which the table names it. The layout sets traps for
// counting: a comment stands between p1 and p2, white space lies between most elements, and in the
// section the h1 comes first, so p3 is the second child but the first p.
constexpr std::string_view FIXTURE = R"(<!DOCTYPE html>
<html id="root"><body id="body">
<div id="outer" class="box main">
  <p id="p1" class="intro" lang="en-US" data-x="Hello World">one</p>
  <!-- a comment between siblings -->
  <p id="p2">two <em id="em1">x</em></p>
  <ul id="list"><li id="li1">a</li><li id="li2">b</li><li id="li3">c</li><li id="li4">d</li><li id="li5">e</li></ul>
  <a id="link" href="x.html">l</a><a id="anchor" name="n">m</a>
  <span id="empty"> <!-- only --> </span>
  <section id="sec"><h1 id="h">T</h1><p id="p3">x</p><p id="p4">y</p></section>
  <svg id="svg"><foreignObject id="fo"></foreignObject></svg>
</div>
</body></html>)";

// Parsed on first use and then shared by every row of the table, which works because callers get
// it as const.
const Dom& fixture() {
  static const Dom dom = tree_sink::parse_html(FIXTURE);
  return dom;
}

// A wrong id or a selector that does not parse is reported as a failure here. Without that, a
// misspelt row that expects false would pass unnoticed.
bool select(std::string_view selector, std::string_view id) {
  const Dom& dom = fixture();
  auto it = dom.id_index.find(std::string(id));
  EXPECT_NE(it, dom.id_index.end()) << id;
  // The check above does not stop the function, so this return is what prevents the end iterator
  // from being dereferenced below.
  if (it == dom.id_index.end()) return false;
  auto list = parse_selector_list(selector);
  EXPECT_TRUE(list.has_value()) << selector;
  // A row must hold a single selector, since a longer list gives false without a report. Commas
  // inside :not() or :is() do not split the list.
  if (!list || list->size() != 1) return false;
  return matches(*list->front(), *dom.element_ref(it->second));
}

struct MatchCase {
  const char* selector;
  const char* id;
  bool expected;
};

// A few rows rest on CSS rules that are easy to forget. "|p" asks for an element in no namespace,
// and HTML elements have one. An attribute test for a prefix that is the empty string matches
// nothing. :not() may hold a whole "div p", and :empty accepts an element with just white space
// and comments.
TEST(SelectorMatch, Table) {
  // In an+b, n runs from 0 upwards: 2n+1 gives 1, 3, 5, and -n+2 gives 2 and 1 before it drops
  // below the first position, so li2 matches and li3 does not. For "li + li ~ li", li3 matches
  // because li2 stands before it and directly follows li1. For li2 the one earlier item is li1,
  // which has no li in front of it.
  const MatchCase cases[] = {
      // type, universal, id, class: HTML element names ignore case, ids and classes do not
      {"p", "p1", true},
      {"P", "p1", true},
      {"div", "p1", false},
      {"*", "p1", true},
      {"*|p", "p1", true},
      {"|p", "p1", false},
      {"#p1", "p1", true},
      {"#P1", "p1", false},
      {".intro", "p1", true},
      {".INTRO", "p1", false},
      {"div.box.main", "outer", true},
      {".box.other", "outer", false},
      // attributes
      {"[lang]", "p1", true},
      {"[LANG]", "p1", true},
      {"[lang=en-US]", "p1", true},
      {"[lang=en]", "p1", false},
      {"[lang|=en]", "p1", true},
      {"[lang|=e]", "p1", false},
      {"[lang^=en]", "p1", true},
      {"[lang$=US]", "p1", true},
      {"[lang*='-']", "p1", true},
      {"[data-x~=World]", "p1", true},
      {"[data-x~=Wor]", "p1", false},
      {"[data-x='hello world' i]", "p1", true},
      {"[data-x='hello world']", "p1", false},
      {"[lang^='']", "p1", false},
      {"[*|lang]", "p1", true},
      // combinators; the comment between p1 and p2 is no sibling
      {"div p", "p1", true},
      {"section p", "p1", false},
      {"div > p", "p1", true},
      {"body > p", "p1", false},
      {"div > em", "em1", false},
      {"div em", "em1", true},
      {"div > p > em", "em1", true},
      {"p + p", "p2", true},
      {"p + p", "p1", false},
      {"h1 + p", "p3", true},
      {"h1 + p", "p4", false},
      {"h1 ~ p", "p4", true},
      {"li + li ~ li", "li3", true},
      {"li + li ~ li", "li2", false},
      {"body div > ul > li + li ~ li", "li5", true},
      {"div > section p", "p4", true},
      {"section > div p", "p4", false},
      // structural pseudo-classes; text and comments are no siblings
      {":first-child", "p1", true},
      {"li:first-child", "li1", true},
      {"li:first-child", "li2", false},
      {"li:last-child", "li5", true},
      {"li:nth-child(2n+1)", "li3", true},
      {"li:nth-child(2n+1)", "li2", false},
      {"li:nth-child(odd)", "li5", true},
      {"li:nth-child(even)", "li4", true},
      {"li:nth-child( 2n + 0 )", "li4", true},
      {"li:nth-child(-n+2)", "li2", true},
      {"li:nth-child(-n+2)", "li3", false},
      {"li:nth-child(3)", "li3", true},
      {"li:nth-last-child(2)", "li4", true},
      {"p:nth-of-type(1)", "p3", true},
      {"p:first-of-type", "p4", false},
      {"p:last-of-type", "p4", true},
      {"em:only-child", "em1", true},
      {"li:only-child", "li1", false},
      {"h1:only-of-type", "h", true},
      {":root", "root", true},
      {":root", "body", false},
      {":empty", "empty", true},
      {":empty", "p1", false},
      // links and the pseudo-classes that never match
      {":link", "link", true},
      {"a:link", "anchor", false},
      {"a:visited", "link", false},
      {"a:hover", "link", false},
      {"a:active", "link", false},
      {"a:focus", "link", false},
      // negation and matches-any
      {":not(.intro)", "p1", false},
      {"p:not(.intro)", "p2", true},
      {"p:not(#p1, #p2)", "p3", true},
      {":is(section, ul) > li", "li1", true},
      {":is(section, ul) > li", "p1", false},
      {":where(#p1)", "p1", true},
      {":not(div p)", "p1", false},
      // pseudo-elements never match the element itself
      {"p::before", "p1", false},
      {"p:first-line", "p1", false},
      // foreign elements keep the case of their names
      {"svg foreignObject", "fo", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select(c.selector, c.id), c.expected) << c.selector << " on #" << c.id;
  }
}

TEST(SelectorParse, InvalidListsFailWhole) {
  const char* invalid[] = {
      "",          "p,",           ",p",        "p >",         "> p",           "p > > a",       "#1a",
      "p:unknown", "p::nope",      "svg|rect",  "p::before a", ":not(:not(p))", "[a=]",          "[a",
      "a[b=c d]",  "p:nth-child(2n+)", "a b,,c", ".",           "p:nth-child(n of p)", "p, 12", "p/**/a",
      ":not(::before)",
  };
  for (const char* text : invalid) EXPECT_FALSE(parse_selector_list(text).has_value()) << text;

  auto list = parse_selector_list("  h1 , .x,p/**/.y /* c */  ");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 3u);
  // 70 is the hexadecimal code of "p", and the space after it ends the escape instead of counting
  // as a combinator.
  EXPECT_TRUE(parse_selector_list("\\70 ").has_value());  // escaped "p"
}

TEST(SelectorParse, Specificity) {
  struct Case {
    const char* selector;
    Specificity expected;
  };
  // The three numbers count ids, then classes with attributes and pseudo-classes, then elements
  // with pseudo-elements. "div#x > p.a" has one id, one class and two elements. :not() and :is()
  // count as their strongest argument, so ":is(p, .b) a" is (0,1,0) plus (0,0,1), while :where()
  // counts as nothing.
  const Case cases[] = {
      {"*", {0, 0, 0}},
      {"p", {0, 0, 1}},
      {"p.a", {0, 1, 1}},
      {"#x p.a", {1, 1, 1}},
      {"div#x > p.a", {1, 1, 2}},
      {"a:hover", {0, 1, 1}},
      {"p::before", {0, 0, 2}},
      {"[x] [y]", {0, 2, 0}},
      {"li:nth-child(2)", {0, 1, 1}},
      {":not(#a, .b)", {1, 0, 0}},
      {":is(p, .b) a", {0, 1, 1}},
      {":where(#a) p", {0, 0, 1}},
  };
  for (const auto& c : cases) {
    auto list = parse_selector_list(c.selector);
    ASSERT_TRUE(list.has_value()) << c.selector;
    const Specificity& s = list->front()->specificity;
    EXPECT_EQ(s, c.expected) << c.selector << ": " << s.ids << "," << s.classes << "," << s.elements;
  }
  // Counts saturate.
  std::string many;
  // 1100 classes are enough to reach the cap. The class count must stop there and not spill over
  // into the id count, which would let many classes beat an id.
  for (int i = 0; i < 1100; ++i) many += ".c";
  auto list = parse_selector_list(many);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->front()->specificity, (Specificity{0, Specificity::MAX_COUNT, 0}));
  // Compared from left to right: a single id outranks nine classes and nine elements together.
  EXPECT_LT((Specificity{0, 9, 9}), (Specificity{1, 0, 0}));
  EXPECT_LT((Specificity{0, 0, 9}), (Specificity{0, 1, 0}));
}

// A long chain of nested elements: descendant searches that cannot succeed
// must give up instead of retrying every combination of ancestors.
TEST(SelectorMatch, DeepChainsFailWithoutRetryingEveryAncestor) {
  Dom dom;
  // Despite the variable's name, this is the interned name "div", shared by all 3000 elements of
  // the chain.
  auto html = dom.intern("div");
  tree_sink::NodeId parent = dom.document;
  for (int i = 0; i < 3000; ++i) {
    auto e = dom.create_element({tree_sink::Namespace::Html, html, std::nullopt}, {});
    dom.append(parent, e);
    // Each new element becomes the parent of the next, so the result is one line of descent in
    // which no element has a sibling.
    parent = e;
  }
  auto leaf = dom.create_element({tree_sink::Namespace::Html, dom.intern("p"), std::nullopt}, {});
  dom.append(parent, leaf);
  auto ref = *dom.element_ref(leaf);

  // There is no section, so the search must fail, yet four divs can be picked from 3000 ancestors
  // in about 3.4 million million ways. Trying them all would never finish in practice. The second
  // selector does match, since the outermost div is the root. The third fails on a sibling step,
  // because no div here has a sibling.
  auto miss = parse_selector_list("section div div div div p");
  auto hit = parse_selector_list(":root div div div div p");
  auto miss_siblings = parse_selector_list("div ~ div div div p");
  ASSERT_TRUE(miss && hit && miss_siblings);
  EXPECT_FALSE(matches(*miss->front(), ref));
  EXPECT_TRUE(matches(*hit->front(), ref));
  EXPECT_FALSE(matches(*miss_siblings->front(), ref));
}

// Positions worked out once per parent answer every :nth-* check exactly as
// counting the siblings does, also inside :not/:is and across combinators.
TEST(SelectorMatch, SharedSiblingPositionsAgreeWithCounting) {
  std::string html = "<html><body><div id=\"list\">";
  // The uneven cycle keeps the position among all children apart from the position among elements
  // of the same type: the fifth child, for instance, is the third p.
  const char* kinds[] = {"p", "div", "p", "span", "p", "div"};
  for (int i = 0; i < 40; ++i) {
    html += std::string("<") + kinds[i % 6] + ">x</" + kinds[i % 6] + ">";
    // Text and comments are scattered between the elements, since neither may shift a position.
    if (i % 7 == 0) html += " text <!-- c --> ";
  }
  html += "<svg><p/><P/></svg></div><ol><li>a</li><li>b</li><li>c</li></ol></body></html>";
  Dom dom = tree_sink::parse_html(html);
  // Built once the tree is complete and then used for every selector, so positions stored for one
  // selector must also hold for the next.
  SiblingPositions positions(dom);
  int matched = 0;
  for (const char* selector :
       {":nth-child(2n+1)", ":nth-last-child(-n+3)", "p:nth-of-type(3n)", ":nth-last-of-type(odd)", "li:nth-child(2)",
        ":not(:nth-child(2))", ":nth-child(odd) + p", "div:nth-of-type(2) ~ span", ":is(:nth-last-child(1))",
        "div:nth-child(5n) p", ":nth-of-type(1):nth-last-of-type(1)", ":nth-child(n+38)"}) {
    auto list = parse_selector_list(selector);
    ASSERT_TRUE(list) << selector;
    for (tree_sink::NodeId id = 0; id < dom.nodes.size(); ++id) {
      auto e = dom.element_ref(id);
      // Text, comments and the document node give no element reference and are passed over.
      if (!e) continue;
      // Without the positions argument the matcher counts siblings itself, and that answer is the
      // reference for the call that is given the shared positions.
      bool counted = matches(*list->front(), *e);
      EXPECT_EQ(matches(*list->front(), *e, e->data(), &positions), counted) << selector << " at node " << id;
      matched += counted;
    }
  }
  // The two ways would also agree if nothing ever matched, so a minimum number of matches shows
  // that the comparison had substance.
  EXPECT_GT(matched, 40);
}

}  // namespace
}  // namespace pellix::compiler::css
