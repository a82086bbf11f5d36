// Reading stylesheets into rules, copying rule lists, and the built-in
// user-agent sheet.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "compiler/css/stylesheet.hpp"
#include "compiler/css/user_agent.hpp"

namespace pellix::compiler::css {
namespace {

TEST(StylesheetParse, KeepsStyleRulesSkipsAtRulesAndBadSelectors) {
  // Three rules survive: "p, .a", "h1 > em" and "div". The one unknown pseudo-class takes h2 down
  // with it, and the block after "-->" has no selector. The "<!--" and "-->" marks are skipped.
  // The last parenthesis belongs to the raw string's delimiter, so the text itself ends after
  // "none" with the block still open.
  auto sheet = Stylesheet::parse(R"(@charset "utf-8";
    <!-- @import url(other.css);
    p, .a { color: red; COLOR: blue; margin: 1em }
    @media print { p { color: green } h1 { display: none } }
    p:unknown, h2 { color: red }
    @font-face { font-family: X; src: url(x.ttf) }
    /* comment */ h1 /* inner */ > em { font-weight: bold !important } -->
    { color: red }
    div { display: none)");  // unterminated block at the end still counts
  ASSERT_EQ(sheet.rules.size(), 3u);
  EXPECT_EQ(sheet.origin, Origin::Author);

  const Rule& first = sheet.rules[0];
  EXPECT_EQ(first.selectors.size(), 2u);
  // The rule carries the specificity of p, not the higher (0,1,0) of .a.
  EXPECT_EQ(first.specificity, (Specificity{0, 0, 1}));
  ASSERT_EQ(first.declarations.size(), 6u);  // color, COLOR (Invalid), four margin longhands
  EXPECT_EQ(first.declarations[0].property, "color");
  // A declaration that cannot be used stays in the list marked Invalid, so the margin entries
  // start at index 2 and not at 1.
  EXPECT_EQ(first.declarations[1].value.kind, ValueKind::Invalid);
  EXPECT_EQ(first.declarations[2].property, "margin-top");

  const Rule& second = sheet.rules[1];
  EXPECT_EQ(second.specificity, (Specificity{0, 0, 2}));
  ASSERT_EQ(second.declarations.size(), 1u);
  EXPECT_TRUE(second.declarations[0].important);

  EXPECT_EQ(sheet.rules[2].declarations.size(), 1u);
}

TEST(StylesheetParse, HostileInputEndsQuietly) {
  EXPECT_TRUE(Stylesheet::parse("").rules.empty());
  // A selector without a block makes no rule.
  EXPECT_TRUE(Stylesheet::parse("p").rules.empty());
  EXPECT_TRUE(Stylesheet::parse("}}}{{{").rules.empty());
  // Deeply nested blocks after a good rule: the good rule stays.
  std::string deep = "p { color: red } div ";
  // A parser that called itself once per bracket could run out of stack at this depth.
  deep += std::string(200000, '{');
  deep += std::string(200000, '[');
  auto sheet = Stylesheet::parse(deep);
  // A lower bound is enough, as it leaves open whether the unclosed div block counts as a rule of
  // its own.
  ASSERT_GE(sheet.rules.size(), 1u);
  EXPECT_EQ(sheet.rules[0].declarations.size(), 1u);
  // A long selector list and a long compound chain.
  std::string chain;
  // The chain has 100 divs, each with a child combinator, and a closing p: a single selector of
  // 101 parts, and so one rule.
  for (int i = 0; i < 100; ++i) chain += "div > ";
  chain += "p { color: red }";
  EXPECT_EQ(Stylesheet::parse(chain).rules.size(), 1u);
}

TEST(StylesheetParse, CloneListSharesSelectorsAndCopiesDeclarations) {
  auto sheet = Stylesheet::parse("h1, h2 { font-family: serif } p { color: red }");
  auto copy = Rule::clone_list(sheet.rules);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0].selectors[0].get(), sheet.rules[0].selectors[0].get());
  // One owner is the sheet and the other is the copy. Cloning the selectors themselves would leave
  // this count at 1.
  EXPECT_EQ(sheet.rules[0].selectors[0].use_count(), 2);
  EXPECT_EQ(copy[0].declarations, sheet.rules[0].declarations);
  // Equal content at different addresses: changing the declarations of one list leaves the other
  // as it was.
  EXPECT_NE(&copy[0].declarations[0], &sheet.rules[0].declarations[0]);
  EXPECT_EQ(copy[1].specificity, sheet.rules[1].specificity);
}

TEST(UserAgentStylesheet, Shape) {
  auto sheet = user_agent_stylesheet();
  EXPECT_EQ(sheet.origin, Origin::UserAgent);
  // This count and the selector total further down are exact, so adding or removing a built-in
  // rule means updating both here.
  ASSERT_EQ(sheet.rules.size(), 25u);
  std::size_t selectors = 0;
  for (const Rule& rule : sheet.rules) {
    // Every built-in selector weighs as much as a single element name.
    EXPECT_EQ(rule.specificity, (Specificity{0, 0, 1}));
    for (const auto& sel : rule.selectors) EXPECT_EQ(sel->specificity, (Specificity{0, 0, 1}));
    selectors += rule.selectors.size();
    for (const Declaration& d : rule.declarations) {
      EXPECT_FALSE(d.important);
      EXPECT_FALSE(d.property.starts_with("margin") || d.property.starts_with("padding")) << d.property;
    }
  }
  EXPECT_EQ(selectors, 97u);
  // Every declaration parses except "display: table", which the display
  // grammar does not know.
  std::set<std::string> invalid;
  for (const Rule& rule : sheet.rules) {
    for (const Declaration& d : rule.declarations) {
      // The key joins the property with the number of selectors in its rule, so "display:1" stands
      // for an invalid display in a rule with one selector. Since this is a set, a second such
      // rule would not show up.
      if (d.value.kind == ValueKind::Invalid) invalid.insert(d.property + ":" + std::to_string(rule.selectors.size()));
    }
  }
  EXPECT_EQ(invalid, (std::set<std::string>{"display:1"}));
}

}  // namespace
}  // namespace pellix::compiler::css
