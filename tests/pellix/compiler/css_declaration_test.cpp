/*
 * Runs parse_rule_body on the text of a rule body and compares the Declaration records it returns:
 * property name, typed value and important flag. Small helpers build the expected records. The
 * tables cover margin and padding expansion, !important, names the parser does not handle,
 * recovery between declarations, and one sample value per listed property. When a comparison
 * fails, the PrintTo overloads included from css_print.hpp show the records in readable form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/css/declaration.hpp"
#include "pellix/compiler/css_print.hpp"

namespace pellix::compiler::css {
namespace {

// The braces rely on Declaration taking property, value and flag in this order. The flag defaults
// to false, so only cases that expect !important name it.
Declaration decl(std::string property, Value value, bool important = false) {
  return {std::move(property), std::move(value), important};
}
Value px(float v) { return Value::of_length(ir::Length::px(v)); }
Value em(float v) { return Value::of_length(ir::Length::em(v)); }
// The factory is spelled auto_ because auto is a C++ keyword.
Value auto_length() { return Value::of_length(ir::Length::auto_()); }
Value red() { return Value::of_color({255, 0, 0, 255}); }

// Builds the four longhand records that a margin or padding shorthand leaves. The order top,
// right, bottom, left matters, because the vectors are compared element by element, and the flag
// goes on all four.
std::vector<Declaration> sides(const std::string& name, Value top, Value right, Value bottom, Value left,
                               bool important = false) {
  return {decl(name + "-top", std::move(top), important), decl(name + "-right", std::move(right), important),
          decl(name + "-bottom", std::move(bottom), important), decl(name + "-left", std::move(left), important)};
}

TEST(CssDeclaration, MarginAndPaddingShorthands) {
  struct Case {
    std::string body;
    // A vector, because a shorthand leaves four records when it expands and one record under its
    // own name when it does not.
    std::vector<Declaration> expected;
  };
  // Missing sides are copied as in CSS: right and bottom from top, left from right, so "1px 2px
  // 3px" gives 1, 2, 3, 2. A CSS-wide keyword as the first value, or a body with no usable first
  // value, leaves one record under the shorthand's name. A bare 5 is no length, while 0 needs no
  // unit. Property names are matched with their case, so "Margin" is an unknown name.
  const Case cases[] = {
      {"margin: 1em", sides("margin", em(1), em(1), em(1), em(1))},
      {"padding: 1px 2px 3px", sides("padding", px(1), px(2), px(3), px(2))},
      {"margin: 0 auto", sides("margin", px(0), auto_length(), px(0), auto_length())},
      {"margin: 1px 2px 3px 4px", sides("margin", px(1), px(2), px(3), px(4))},
      {"margin: 1em !important", sides("margin", em(1), em(1), em(1), em(1), true)},
      {"margin: 1px 2px 3px 4px !important", sides("margin", px(1), px(2), px(3), px(4), true)},
      // A fifth value is an error after the fact: the four records stay.
      {"margin: 1px 2px 3px 4px 5px", sides("margin", px(1), px(2), px(3), px(4))},
      // A non-component ends the list; what was read still counts.
      {"padding: 1px bogus", sides("padding", px(1), px(1), px(1), px(1))},
      {"margin: inherit", {decl("margin", Value::keyword("inherit"))}},
      {"margin: 5", {decl("margin", Value::invalid())}},
      {"margin: initial !important", {decl("margin", Value::keyword("initial"), true)}},
      {"margin:", {decl("margin", Value::invalid())}},
      // The CSS-wide keywords are not shorthand components.
      {"margin: 1px inherit", sides("margin", px(1), px(1), px(1), px(1))},
      {"Margin: 1px", {decl("Margin", Value::invalid())}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rule_body(c.body), c.expected) << c.body;
}

TEST(CssDeclaration, ImportantAndNames) {
  struct Case {
    std::string body;
    Declaration expected;
  };
  // White space or a comment may stand between the "!" and its word, and the word matches in
  // either case. Without the "!", or with another word after it, the flag stays false but the
  // value already read is kept.
  const Case cases[] = {
      {"color: red !important", decl("color", red(), true)},
      {"color: red!important", decl("color", red(), true)},
      {"color: red ! IMPORTANT", decl("color", red(), true)},
      {"color: red !/* c */important", decl("color", red(), true)},
      {"color: red ! imp", decl("color", red())},
      {"color: red important", decl("color", red())},
      // A rejected value still reads !important from where its grammar stopped.
      {"color: orange !important", decl("color", Value::invalid(), true)},
      // Unknown names skip their tokens, so !important is never seen.
      {"COLOR: red !important", decl("COLOR", Value::invalid())},
      {"font: 12px serif", decl("font", Value::invalid())},
      {"border: 1px solid red", decl("border", Value::invalid())},
      {"list-style: none", decl("list-style", Value::invalid())},
      {"color: ;", decl("color", Value::invalid())},
      // Single-valued properties take only their first value.
      {"border-color: red blue", decl("border-color", red())},
      {"border-width: 1px 2px", decl("border-width", px(1))},
  };
  for (const auto& c : cases) {
    auto got = parse_rule_body(c.body);
    // ASSERT ends the whole test here, since got[0] would be out of bounds on an empty result.
    ASSERT_EQ(got.size(), 1u) << c.body;
    EXPECT_EQ(got[0], c.expected) << c.body;
  }
}

TEST(CssDeclaration, RuleBodySkipsWhatIsNotADeclaration) {
  // The empty declarations, both at-rules, "width 3px" without a colon, the paren block and "12:
  // x" leave no record. A name with a colon leaves one even when its value is unusable, as
  // --custom and text-indent do. The semicolons in x(;) and f(; 2em) belong to the function's
  // block, so they do not end the declaration.
  auto got = parse_rule_body(
      " ; color: red;; @page { margin: 0 } width 3px; (a; b) ; 12: x;"
      " font-weight: bold; --custom: x(;); @import 'x'; height: 1px; text-indent: f(; 2em) ; display: none");
  // Records come in source order. The word bold is stored as the number 700, and the Display code
  // 2 stands for none.
  std::vector<Declaration> expected = {
      decl("color", red()),
      decl("font-weight", Value::of_font_weight(700)),
      decl("--custom", Value::invalid()),
      decl("height", px(1)),
      decl("text-indent", Value::invalid()),
      decl("display", Value::of_code(ValueKind::Display, 2)),
  };
  EXPECT_EQ(got, expected);
}

TEST(CssDeclaration, EveryRecognisedPropertyTakesItsGrammar) {
  // One value each that only the right grammar accepts; a name left out of
  // the table, or given the wrong grammar, comes back Invalid or differently.
  struct Case {
    // Used twice: it builds the input text and is expected back unchanged as the record's
    // property.
    std::string name;
    std::string value;
    ValueKind kind;
  };
  std::vector<Case> cases;
  // These names share the general length grammar, which takes auto. The grammars of font-size and
  // line-height reject auto, so those two get values of their own below.
  for (const char* n : {"margin-top", "margin-right", "margin-bottom", "margin-left", "padding-top", "padding-right",
                        "padding-bottom", "padding-left", "width", "height", "max-width", "min-height", "text-indent",
                        "letter-spacing", "word-spacing", "border-width", "border-top-width", "border-right-width",
                        "border-bottom-width", "border-left-width", "border-radius", "border-top-left-radius",
                        "border-top-right-radius", "border-bottom-left-radius", "border-bottom-right-radius"}) {
    cases.push_back({n, "auto", ValueKind::Length});
  }
  cases.push_back({"font-size", "x-large", ValueKind::Length});
  cases.push_back({"line-height", "normal", ValueKind::Length});
  for (const char* n : {"color", "background-color", "border-color", "border-top-color", "border-right-color",
                        "border-bottom-color", "border-left-color", "text-decoration-color"}) {
    cases.push_back({n, "#fff", ValueKind::Color});
  }
  cases.push_back({"font-weight", "bold", ValueKind::FontWeight});
  cases.push_back({"font-family", "serif", ValueKind::FontFamily});
  cases.push_back({"font-style", "italic", ValueKind::FontStyle});
  // Some properties, like this one, come back as kind Keyword, which carries the word itself and
  // not a numeric code.
  cases.push_back({"font-variant", "small-caps", ValueKind::Keyword});
  cases.push_back({"font-variant-caps", "small-caps", ValueKind::Keyword});
  cases.push_back({"text-align", "center", ValueKind::TextAlign});
  cases.push_back({"text-transform", "uppercase", ValueKind::TextTransform});
  cases.push_back({"text-decoration", "underline", ValueKind::Keyword});
  cases.push_back({"text-decoration-line", "underline", ValueKind::Keyword});
  cases.push_back({"text-decoration-style", "dotted", ValueKind::TextDecorationStyle});
  cases.push_back({"vertical-align", "sub", ValueKind::Keyword});
  cases.push_back({"white-space", "nowrap", ValueKind::WhiteSpace});
  cases.push_back({"hyphens", "manual", ValueKind::Hyphens});
  cases.push_back({"display", "inline", ValueKind::Display});
  cases.push_back({"float", "left", ValueKind::Float});
  cases.push_back({"visibility", "hidden", ValueKind::Visibility});
  cases.push_back({"box-sizing", "content-box", ValueKind::BoxSizing});
  cases.push_back({"list-style-type", "square", ValueKind::ListStyleType});
  cases.push_back({"list-style-position", "outside", ValueKind::ListStylePosition});
  // The value column is valid before and after but not inside, so it tells this grammar from the
  // one for the two names below.
  for (const char* n : {"page-break-before", "break-before", "page-break-after", "break-after"}) {
    cases.push_back({n, "column", ValueKind::Break});
  }
  for (const char* n : {"page-break-inside", "break-inside"}) cases.push_back({n, "avoid", ValueKind::Break});
  for (const char* n : {"border-style", "border-top-style", "border-right-style", "border-bottom-style",
                        "border-left-style"}) {
    cases.push_back({n, "groove", ValueKind::BorderStyle});
  }
  // The parts are 25 names with auto, 2 other lengths, 8 colours, 19 single entries, 6 breaks and
  // 5 border styles: 65. The shorthands margin and padding are left out because they expand to
  // four records and would fail the size check below. Adding a property means raising this number.
  EXPECT_EQ(cases.size() + 2, 67u);  // with margin and padding
  for (const auto& c : cases) {
    auto got = parse_rule_body(c.name + ": " + c.value);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].property, c.name);
    // Only the kind is compared here; the exact values are covered in css_values_test.cpp.
    EXPECT_EQ(got[0].value.kind, c.kind) << c.name;
  }
}

}  // namespace
}  // namespace pellix::compiler::css
