// The cascade over parsed chapters: user-agent defaults, origin, importance,
// specificity and order, inheritance from the parent, and the value table.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/css/cascade.hpp"
#include "compiler/css/user_agent.hpp"
#include "compiler/tree_sink.hpp"

namespace pellix::compiler::css {
namespace {

using ir::ComputedStyle;
using tree_sink::Dom;
using tree_sink::NodeId;

// Every element's style, computed top-down as the conversion walk does; each
// one also through a shared cascade context (rule index, sibling positions),
// which must give the same style.
class Styled {
 public:
  // Walks the tree with an explicit stack whose entries pair a node with the style of its nearest
  // styled ancestor, so an element is computed only after that ancestor.
  Styled(std::string_view html, std::vector<std::string_view> author_sheets)
      : dom_(tree_sink::parse_html(html)) {
    sheets_.push_back(user_agent_stylesheet());
    for (auto text : author_sheets) sheets_.push_back(Stylesheet::parse(text));
    // Sized once, before the walk: the stack holds pointers into these elements, and growing the
    // vector later would leave them dangling.
    styles_.resize(dom_.nodes.size());
    // Built after the last sheet is added, so the vector it is given no longer changes.
    CascadeContext context(dom_, sheets_);
    std::vector<std::pair<NodeId, const ComputedStyle*>> stack{{dom_.document, nullptr}};
    while (!stack.empty()) {
      auto [id, parent_style] = stack.back();
      stack.pop_back();
      // A node that is not an element passes its parent's style on unchanged. The document starts
      // with null, so the topmost element is cascaded without a parent style.
      const ComputedStyle* own = parent_style;
      if (dom_.nodes[id].is_element()) {
        styles_[id] = cascade(dom_, id, sheets_, parent_style);
        EXPECT_TRUE(cascade(dom_, id, sheets_, parent_style, &context) == *styles_[id]) << "element " << id;
        own = &*styles_[id];
      }
      for (NodeId c : dom_.children(dom_.nodes[id].first_child)) stack.push_back({c, own});
    }
  }

  // An unknown id, or one whose node has no style, records a test failure and yields the default
  // style, so the remaining checks still run instead of reading an empty optional.
  const ComputedStyle& operator[](std::string_view id) const {
    auto it = dom_.id_index.find(std::string(id));
    if (it == dom_.id_index.end() || !styles_[it->second]) {
      ADD_FAILURE() << "no element #" << id;
      return ComputedStyle::default_style();
    }
    return *styles_[it->second];
  }

 private:
  Dom dom_;
  std::vector<Stylesheet> sheets_;
  std::vector<std::optional<ComputedStyle>> styles_;
};

constexpr ir::Color RED{255, 0, 0, 255};
constexpr ir::Color BLUE{0, 0, 255, 255};
// The CSS keyword green is half intensity, 128; full 255 is the keyword lime.
constexpr ir::Color GREEN{0, 128, 0, 255};

TEST(Cascade, UserAgentDefaults) {
  Styled s(R"(<h1 id="h1">T <span id="s">x</span></h1><p id="p">x</p>
    <table id="t"><tr id="tr"><th id="th">h</th><td id="td">d</td></tr></table>
    <ul id="ul"><li id="li">a</li></ul><pre id="pre"><code id="code">c</code></pre><sup id="sup"><b id="b">x</b></sup>)",
           {});
  EXPECT_EQ(s["h1"].display, ir::Display::Block);
  EXPECT_EQ(s["h1"].font_weight, 700);
  EXPECT_EQ(s["h1"].font_size, ir::Length::em(2));

  // A default-constructed style stands for a block that no rule has altered, so comparing whole
  // styles catches any stray property on the paragraph.
  ComputedStyle plain_block;
  EXPECT_EQ(s["p"], plain_block);

  EXPECT_EQ(s["th"].display, ir::Display::TableCell);
  EXPECT_EQ(s["th"].font_weight, 700);
  // Weight 0 means that nothing has set it: neither a rule for td nor an ancestor supplies one,
  // whereas th gets 700.
  EXPECT_EQ(s["td"].font_weight, 0);
  EXPECT_EQ(s["s"].display, ir::Display::Inline);
  // The length is handed down as written: the span holds the same 2em as its heading, not a
  // product such as 4em.
  EXPECT_EQ(s["s"].font_size, ir::Length::em(2));
  EXPECT_EQ(s["s"].font_weight, 700);
  // The display grammar knows no "table", so the table keeps the default.
  EXPECT_EQ(s["t"].display, ir::Display::Block);
  EXPECT_EQ(s["tr"].display, ir::Display::TableRow);
  EXPECT_EQ(s["ul"].list_style_type, ir::ListStyleType::Disc);
  EXPECT_EQ(s["li"].display, ir::Display::ListItem);
  EXPECT_EQ(s["li"].list_style_type, ir::ListStyleType::Disc);  // inherited
  EXPECT_EQ(s["code"].font_family, "monospace");
  EXPECT_TRUE(s["sup"].vertical_align_super);
  EXPECT_FALSE(s["b"].vertical_align_super);  // not inherited
}

TEST(Cascade, OriginImportanceSpecificityAndOrder) {
  Styled s(R"(<p id="p">x</p><p id="q" class="c">y</p><p id="r" class="c">z</p><p id="t" class="c">w</p>)",
           {
               "* { display: inline } .c { color: red } .c { color: blue } #q { color: green }"
               "#r { color: green } p { color: red !important }",
               "#t { color: green } .c { color: red } p#t { font-size: 2em } #t { font-size: 3em }",
           });
  // An author rule beats a user-agent rule whatever the specificities.
  EXPECT_EQ(s["p"].display, ir::Display::Inline);
  // Important beats every normal declaration.
  EXPECT_EQ(s["p"].color, RED);
  // The normal #q rule ranks 1,0,0 and the important p rule only 0,0,1, yet red wins because
  // importance is compared before specificity. For r both rules stand in the same sheet, with the
  // same outcome.
  EXPECT_EQ(s["q"].color, RED);
  EXPECT_EQ(s["r"].color, RED);
  // Higher specificity wins across sheets; equal specificity: later wins.
  Styled later(R"(<p id="a" class="c">x</p>)", {".c { color: red } .c { color: blue }", ".c { color: green }"});
  EXPECT_EQ(later["a"].color, GREEN);
  // p#t ranks 1,0,1 and #t ranks 1,0,0, so 2em wins although 3em comes later.
  EXPECT_EQ(s["t"].font_size, ir::Length::em(2));
}

TEST(Cascade, RuleRanksByHighestMatchingSelector) {
  Styled s(R"(<p id="p" class="x">x</p><p id="q" class="y">y</p>)",
           {
               // Matched through .x: ranks 0,1,0 and, being later, beats the earlier .x rule.
               ".x { color: red } h1, .x { color: blue }"
               // Matched through p only: ranks 0,0,1 (not the first selector's 1,0,0), so .y wins.
               "#none, p { color: green } .y { color: red }"
               // Both selectors match: the higher one counts.
               "p, #q { font-size: 2em } .y { font-size: 3em }",
           });
  EXPECT_EQ(s["p"].color, BLUE);
  EXPECT_EQ(s["q"].color, RED);
  // The selector #q lifts the first rule to 1,0,0 for this element, above the 0,1,0 of the later
  // .y rule.
  EXPECT_EQ(s["q"].font_size, ir::Length::em(2));

  auto sheet = Stylesheet::parse("#none, p { color: green }");
  ASSERT_EQ(sheet.rules.size(), 1u);
  // The parsed rule stores the highest rank in its selector list, whether or not that selector
  // matches. For a plain p the cascade must rank the rule 0,0,1 instead, as the green rule above
  // shows, so this field alone cannot decide the order.
  EXPECT_EQ(sheet.rules[0].specificity, (Specificity{1, 0, 0}));
}

TEST(Cascade, Inheritance) {
  Styled s(R"(<div id="d"><p id="p">x <span id="s">y</span></p></div><p id="root-p">z</p>)",
           {"#d { font-family: Georgia; font-size: 1.5em; color: red; text-align: center; margin-top: 1em;"
            " background-color: blue; font-variant: small-caps; text-transform: uppercase }"
            "#s { color: inherit; font-variant: normal }"
            "#root-p { color: inherit }"});
  EXPECT_EQ(s["d"].font_family, "Georgia");
  // The family stays empty on the child, unlike size, colour, alignment, transform and variant,
  // which are copied down from the div.
  EXPECT_EQ(s["p"].font_family, std::nullopt);
  EXPECT_EQ(s["p"].font_size, ir::Length::em(1.5));
  EXPECT_EQ(s["p"].color, RED);
  EXPECT_EQ(s["p"].text_align, ir::TextAlign::Center);
  EXPECT_EQ(s["p"].text_transform, ir::TextTransform::Uppercase);
  EXPECT_EQ(s["p"].font_variant, ir::FontVariant::SmallCaps);
  // Margins and background are not inherited: the child's margin stays auto and its background
  // empty, despite the values on the div.
  EXPECT_TRUE(s["p"].margin_top.is_auto());
  EXPECT_EQ(s["p"].background_color, std::nullopt);
  // "inherit" on a colour changes nothing: the copy from the parent stays.
  EXPECT_EQ(s["s"].color, RED);
  // The span's own declaration replaces the small caps it would otherwise take from its parent.
  EXPECT_EQ(s["s"].font_variant, ir::FontVariant::Normal);
  // No ancestor sets a colour here, so inherit has nothing to pass on and the field stays empty.
  EXPECT_EQ(s["root-p"].color, std::nullopt);
}

TEST(Cascade, KeywordProperties) {
  Styled s(R"(<p id="a">a</p><p id="b">b</p><p id="c">c</p><p id="d">d</p>
    <u id="u"><span id="in-u">x</span><span id="in-u-inherit">y</span><span id="in-u-initial">z</span></u>
    <p id="v">v</p><p id="w">w <span id="in-w">x</span></p>
    <div id="sc"><span id="sc-inherit">a</span><span id="sc-unset">b</span><span id="sc-initial">c</span></div>)",
           {"#a { text-decoration: underline; text-decoration: line-through }"
            "#b { text-decoration: underline line-through }"
            "#c { text-decoration: underline } #c { text-decoration: none }"
            "#d { text-decoration: overline }"
            "#v { vertical-align: super; vertical-align: baseline }"
            "#w { vertical-align: sub; white-space: nowrap; float: left; border-style: dashed;"
            " border-width: 2px; border-color: red; border-radius: 1em; break-before: page }"
            // CSS-wide keywords on the keyword properties: inherit keeps the parent's value.
            "#in-u-inherit { text-decoration: inherit } #in-u-initial { text-decoration: initial }"
            "#in-w { vertical-align: inherit }"
            "#sc { font-variant: small-caps } #sc-inherit { font-variant: inherit }"
            "#sc-unset { font-variant: unset } #sc-initial { font-variant: initial }"});
  // A later text-decoration replaces the earlier one as a whole instead of adding to it, so only
  // line-through is left. Both lines need a single declaration, as on b.
  EXPECT_FALSE(s["a"].underline);
  EXPECT_TRUE(s["a"].line_through);
  EXPECT_TRUE(s["b"].underline);
  EXPECT_TRUE(s["b"].line_through);
  EXPECT_FALSE(s["c"].underline);
  EXPECT_FALSE(s["d"].underline);
  EXPECT_FALSE(s["d"].line_through);
  EXPECT_FALSE(s["d"].overline);
  // The span has no decoration of its own; the underline comes down from the u element, and
  // initial is what switches it off.
  EXPECT_TRUE(s["in-u"].underline);
  EXPECT_TRUE(s["in-u-inherit"].underline);
  EXPECT_FALSE(s["in-u-initial"].underline);
  EXPECT_EQ(s["sc-inherit"].font_variant, ir::FontVariant::SmallCaps);
  // On an inherited property unset acts like inherit, so small caps stay, while initial goes back
  // to normal.
  EXPECT_EQ(s["sc-unset"].font_variant, ir::FontVariant::SmallCaps);
  EXPECT_EQ(s["sc-initial"].font_variant, ir::FontVariant::Normal);
  // The later baseline has to clear the flag that super would set, leaving both flags false.
  EXPECT_FALSE(s["v"].vertical_align_super);
  EXPECT_FALSE(s["v"].vertical_align_sub);
  EXPECT_TRUE(s["in-w"].vertical_align_sub);  // explicit inherit from the sub-aligned parent

  const ComputedStyle& w = s["w"];
  EXPECT_TRUE(w.vertical_align_sub);
  EXPECT_TRUE(w.no_wrap);
  EXPECT_EQ(w.float_side, ir::Float::Left);
  // The keyword page is stored as the general value Always.
  EXPECT_EQ(w.break_before, ir::BreakValue::Always);
  // A single value in a border shorthand must reach all four sides, and the one border-radius
  // value all four corners.
  for (auto side : {w.border_top_style, w.border_right_style, w.border_bottom_style, w.border_left_style}) {
    EXPECT_EQ(side, ir::BorderStyle::Dashed);
  }
  for (auto len : {w.border_top_width, w.border_right_width, w.border_bottom_width, w.border_left_width}) {
    EXPECT_EQ(len, ir::Length::px(2));
  }
  for (auto c : {w.border_top_color, w.border_right_color, w.border_bottom_color, w.border_left_color}) {
    EXPECT_EQ(c, RED);
  }
  for (auto r : {w.border_top_left_radius, w.border_top_right_radius, w.border_bottom_left_radius,
                 w.border_bottom_right_radius}) {
    EXPECT_EQ(r, ir::Length::em(1));
  }
}

// Rules are skipped early by their last compound's type name and classes;
// the skipping must never drop a rule that matches.
TEST(Cascade, EarlyRejectionKeepsEveryMatch) {
  // The element gets classes k0 to k79. The rule .k79.k3 names a late and an early one, against
  // their order in the attribute, so a filter that looked at only part of a long list could lose
  // the match.
  std::string many_classes;
  for (int i = 0; i < 80; ++i) many_classes += " k" + std::to_string(i);
  Styled s(R"(<p id="p">x</p><div id="d" class="b a">y</div><div id="k" class=")" + many_classes +
               R"(">z</div><svg><foreignObject id="fo"/></svg><div id="one" class="a">w</div>)",
           {"P { color: red } div.a.b { font-size: 2em } .k79.k3 { color: blue }"
            "foreignObject { text-align: center } .a.b { color: green }"});
  // The selector is written with a capital P, so the type name must match the HTML element
  // regardless of case.
  EXPECT_EQ(s["p"].color, RED);
  // The attribute lists b before a and the selectors name a before b; the order of classes must
  // not matter.
  EXPECT_EQ(s["d"].font_size, ir::Length::em(2));
  EXPECT_EQ(s["d"].color, GREEN);
  EXPECT_EQ(s["k"].color, BLUE);
  // The HTML parser gives this SVG element its mixed-case name, so a filter comparing only
  // lower-cased names would drop the rule.
  EXPECT_EQ(s["fo"].text_align, ir::TextAlign::Center);
  // This element has class a alone, so neither of the rules that ask for both a and b may apply.
  EXPECT_EQ(s["one"].color, std::nullopt);
}

TEST(Cascade, IgnoredInput) {
  // The style attribute on p has no effect on the cascade result, and none of the six declarations
  // on q leaves a trace, so both elements must equal an untouched block.
  Styled s(R"(<p id="p" style="color: red; display: none">x</p><p id="q">y</p>)",
           {"#q { COLOR: red; color: orange; display: flex; font: 12px serif; margin: inherit; width: 10 }"});
  ComputedStyle block;
  EXPECT_EQ(s["p"], block);
  EXPECT_EQ(s["q"], block);
}

TEST(Cascade, ManyMatchesSortLikeFew) {
  // More than twenty declarations take the merge-sort path.
  std::string css;
  // Together with the last rule this makes 30 + 30 + 1 = 61 matching declarations for one element.
  // Blue wins because .c ranks 0,1,0, above the final p rule at 0,0,1, although that one comes
  // last.
  for (int i = 0; i < 30; ++i) css += "p { color: red } .c { color: blue } ";
  css += "p { color: green }";
  Styled s(R"(<p id="p" class="c">x</p>)", {css});
  EXPECT_EQ(s["p"].color, BLUE);

  // The matches below keep pointers into this vector, so it must not grow once they are built.
  std::vector<Declaration> decls(2);
  decls[1].important = true;
  std::vector<CascadeMatch> few, many;
  for (std::uint64_t i = 0; i < 60; ++i) {
    // The differing periods mix the keys: importance falls on multiples of 5, user-agent origin on
    // multiples of 4, and specificity cycles by 2 and 3. Match 5, for example, is important, from
    // the author and ranks 1,2,0.
    CascadeMatch m{&decls[(i * 7) % 5 == 0 ? 1 : 0], i,
                   Specificity{static_cast<std::uint16_t>(i % 2), static_cast<std::uint16_t>(i % 3), 0},
                   (i % 4 == 0) ? Origin::UserAgent : Origin::Author};
    many.push_back(m);
    // Exactly 20 matches, the largest list that does not yet take the merge-sort path; the other
    // list has 60.
    if (i < 20) few.push_back(m);
  }
  // States the expected order from weakest to strongest: importance, then origin, specificity and
  // position. Positions are unique, so no two keys are equal and std::sort, which is not stable,
  // can give only one result.
  auto key = [](const CascadeMatch& m) {
    return std::tuple(m.declaration->important, m.origin, m.specificity, m.order);
  };
  for (auto* list : {&few, &many}) {
    auto expected = *list;
    std::sort(expected.begin(), expected.end(), [&](auto& a, auto& b) { return key(a) < key(b); });
    sort_matches(*list);
    // As each position occurs once, comparing it identifies the whole match.
    for (std::size_t i = 0; i < list->size(); ++i) EXPECT_EQ((*list)[i].order, expected[i].order) << i;
  }
}

}  // namespace
}  // namespace pellix::compiler::css
