/*
 * Checks how the value grammars turn the text of a declaration into a typed Value. The tables go
 * through check, which parses one declaration and compares the value of the one record it must
 * leave; a value the grammar rejects is expected as an Invalid record, not as a missing one. Two
 * direct calls cover parse_hex_color. The keyword codes and font size factors are written out as
 * numbers, so a change to the encoding has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "compiler/css/declaration.hpp"
#include "compiler/css/values.hpp"
#include "pellix/compiler/css_print.hpp"

namespace pellix::compiler::css {
namespace {

Value px_value(float v) { return Value::of_length(ir::Length::px(v)); }
Value em_value(float v) { return Value::of_length(ir::Length::em(v)); }
Value rem(float v) { return Value::of_length(ir::Length::rem(v)); }
Value pct(float v) { return Value::of_length(ir::Length::percent(v)); }
Value auto_value() { return Value::of_length(ir::Length::auto_()); }
// The parameters are int so that the cases read plainly, and the casts are needed because braces
// reject a narrowing conversion. Pass 0 to 255; anything else would wrap.
Value rgba(int r, int g, int b, int a = 255) {
  return Value::of_color({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
                          static_cast<std::uint8_t>(a)});
}
Value kw(std::string text) { return Value::keyword(std::move(text)); }
// A code has meaning only together with its kind: 1 is nowrap under WhiteSpace but a forced break
// under Break.
Value code(ValueKind k, std::uint8_t c) { return Value::of_code(k, c); }
Value weight(std::uint16_t w) { return Value::of_font_weight(w); }
// A family list is held as one text, with the names joined by a comma and a space.
Value family(std::string text) { return Value::of_text(ValueKind::FontFamily, std::move(text)); }
const Value INVALID = Value::invalid();

struct Case {
  std::string declaration;
  Value expected;
};

// Parses one declaration and checks its single record's value.
void check(const Case& c) {
  auto records = parse_rule_body(c.declaration);
  // ASSERT returns from check only, so the caller's loop goes on with the next case.
  ASSERT_EQ(records.size(), 1u) << c.declaration;
  EXPECT_EQ(records[0].value, c.expected) << c.declaration;
}

TEST(CssValues, Lengths) {
  // Zero needs no unit, and -0.0 compares equal to it. Any other bare number is rejected for
  // width, but line-height reads it as a multiple of the font size, so 1.5 becomes 1.5em. Units
  // are matched in lower case. Size words turn into em factors, such as 0.5625 for xx-small, and
  // normal is stored as auto for line-height only. A number too large for a float is clamped to
  // the largest finite one.
  const Case cases[] = {
      {"width: 0", px_value(0)},
      {"width: -0.0", px_value(0)},
      {"width: 10", INVALID},
      {"width: -2em", em_value(-2)},
      {"width: 50%", pct(50)},
      {"width: 33.3%", pct(33.3f)},  // the number as written, not a rounded fraction times 100
      {"width: 12.5\\%", pct(12.5f)},
      {"width: 12pt", INVALID},
      {"width: 3PX", INVALID},
      {"width: 1.5rem", rem(1.5f)},
      {"width: auto", auto_value()},
      {"width: normal", INVALID},
      {"text-indent: inherit", kw("inherit")},
      {"border-width: thin", INVALID},
      {"font-size: small", em_value(0.833333f)},
      {"font-size: smaller", em_value(0.833333f)},
      {"font-size: larger", em_value(1.2f)},
      {"font-size: xx-small", em_value(0.5625f)},
      {"font-size: 80%", pct(80)},
      {"font-size: 1.2em", em_value(1.2f)},
      {"font-size: auto", INVALID},
      {"font-size: inherit", kw("inherit")},
      {"line-height: 1.5", em_value(1.5f)},
      {"line-height: 0", em_value(0)},
      {"line-height: normal", auto_value()},
      {"line-height: 120%", pct(120)},
      {"line-height: 14px", px_value(14)},
      {"line-height: auto", INVALID},
      {"line-height: 2pt", INVALID},
      {"width: 1e400px", px_value(3.4028235e38f)},
  };
  for (const auto& c : cases) check(c);
}

TEST(CssValues, Colors) {
  // Three hex digits are doubled, so a becomes aa, which is 170; eight digits carry alpha, where
  // 80 is 128, but four are rejected. Channels of rgb() are clamped, so 300 becomes 255 and -5
  // becomes 0, and 50% of 255 is rounded from 127.5 up to 128. Exactly three channels with commas
  // are required. The function name matches in either case, colour names only in lower case.
  const Case cases[] = {
      {"color: #abc", rgba(170, 187, 204)},
      {"color: #000", rgba(0, 0, 0)},
      {"color: #333333", rgba(51, 51, 51)},
      {"color: #FfFfFf", rgba(255, 255, 255)},
      {"color: #11223380", rgba(17, 34, 51, 128)},
      {"color: #1234", INVALID},
      {"color: #12345", INVALID},
      {"color: #ggg", INVALID},
      {"color: #\xC3\xA9" "a", INVALID},
      {"color: rgb(255, 0, 0)", rgba(255, 0, 0)},
      {"color: RGB(100%, 50%, 0%)", rgba(255, 128, 0)},
      {"color: rgb(300, -5, 10)", rgba(255, 0, 10)},
      {"color: rgb( 1 ,2,3 )", rgba(1, 2, 3)},
      {"color: rgb(255 0 0)", INVALID},
      {"color: rgb(1.5, 0, 0)", INVALID},
      {"color: rgb(1, 2)", INVALID},
      {"color: rgb(1, 2, 3, 4)", INVALID},
      {"color: rgba(0, 0, 0, 0.5)", INVALID},
      {"color: red", rgba(255, 0, 0)},
      {"color: green", rgba(0, 128, 0)},
      {"color: grey", rgba(128, 128, 128)},
      {"color: Red", INVALID},
      {"color: orange", INVALID},
      {"color: transparent", rgba(0, 0, 0, 0)},
      {"color: inherit", kw("inherit")},
      {"color: ", INVALID},
      {"color: 0", INVALID},
      {"background-color: currentColor", INVALID},
  };
  for (const auto& c : cases) check(c);
  // The function takes the digits without the "#" and fills in an alpha of 255. The parentheses
  // around the Color are needed because the preprocessor would split the macro's arguments at the
  // commas inside the braces.
  EXPECT_EQ(parse_hex_color("0aF"), (ir::Color{0, 170, 255, 255}));
  EXPECT_EQ(parse_hex_color(""), std::nullopt);
}

TEST(CssValues, FontsAndTextLists) {
  // A numeric weight must be written as an integer: 600 passes, 600.0 does not, and neither do
  // 550, 0 or 1000. The words bolder and lighter become the fixed weights 700 and 300. Family
  // names lose their quotes, an unquoted name keeps only its first word, and inherit is taken as a
  // family name. A text-decoration list stops at the first word that does not fit and keeps what
  // came before.
  const Case cases[] = {
      {"font-weight: 600", weight(600)},
      {"font-weight: 100", weight(100)},
      {"font-weight: 550", INVALID},
      {"font-weight: 1000", INVALID},
      {"font-weight: 0", INVALID},
      {"font-weight: 600.0", INVALID},
      {"font-weight: bolder", weight(700)},
      {"font-weight: lighter", weight(300)},
      {"font-weight: normal", weight(400)},
      {"font-weight: Bold", INVALID},
      {"font-weight: initial", kw("initial")},
      {"font-family: Georgia, \"Times New Roman\", serif", family("Georgia, Times New Roman, serif")},
      {"font-family: Times New Roman", family("Times")},
      {"font-family: inherit", family("inherit")},
      {"font-family: 'A', ", family("A")},
      {"font-family: 12px", INVALID},
      {"font-variant: small-caps", kw("small-caps")},
      {"font-variant-caps: none", kw("normal")},
      {"font-variant: all-small-caps", INVALID},
      {"font-variant: unset", kw("unset")},
      {"text-decoration: underline line-through", kw("underline line-through")},
      {"text-decoration: none", kw("none")},
      {"text-decoration-line: overline 2px", kw("overline")},
      {"text-decoration: 1px", INVALID},
      {"vertical-align: super", kw("super")},
      {"vertical-align: -0.3em", INVALID},
  };
  for (const auto& c : cases) check(c);
}

TEST(CssValues, KeywordSets) {
  // Different words may share a code when they are treated alike: pre and nowrap both give 1, as
  // do always, page and recto. Words match in lower case only, so Block is rejected, and a known
  // CSS word outside the set, such as flex, is Invalid. The word inherit gives a Keyword value,
  // not a code of the property's kind.
  const Case cases[] = {
      {"display: list-item", code(ValueKind::Display, 3)},
      {"display: table-row", code(ValueKind::Display, 5)},
      {"display: flex", INVALID},
      {"display: table", INVALID},
      {"display: inline-block", INVALID},
      {"display: Block", INVALID},
      {"display: inherit", kw("inherit")},
      {"float: right", code(ValueKind::Float, 2)},
      {"float: inline-start", INVALID},
      {"hyphens: auto", code(ValueKind::Hyphens, 0)},
      {"box-sizing: border-box", code(ValueKind::BoxSizing, 1)},
      {"font-style: oblique", code(ValueKind::FontStyle, 2)},
      {"text-align: justify", code(ValueKind::TextAlign, 5)},
      {"white-space: pre-wrap", code(ValueKind::WhiteSpace, 0)},
      {"white-space: nowrap", code(ValueKind::WhiteSpace, 1)},
      {"white-space: pre", code(ValueKind::WhiteSpace, 1)},
      {"text-transform: capitalize", code(ValueKind::TextTransform, 3)},
      {"list-style-type: upper-latin", code(ValueKind::ListStyleType, 6)},
      {"list-style-type: decimal-leading-zero", INVALID},
      {"list-style-position: inside", code(ValueKind::ListStylePosition, 1)},
      {"visibility: collapse", code(ValueKind::Visibility, 2)},
      {"border-style: hidden", code(ValueKind::BorderStyle, 0)},
      {"border-left-style: outset", code(ValueKind::BorderStyle, 8)},
      {"text-decoration-style: double", code(ValueKind::TextDecorationStyle, 4)},
      {"text-decoration-style: wavy", INVALID},
      {"page-break-before: always", code(ValueKind::Break, 1)},
      {"break-before: page", code(ValueKind::Break, 1)},
      {"break-after: recto", code(ValueKind::Break, 1)},
      {"break-after: avoid-column", code(ValueKind::Break, 2)},
      {"break-before: column", code(ValueKind::Break, 3)},
      {"break-inside: column", INVALID},
      {"page-break-inside: avoid", code(ValueKind::Break, 2)},
      {"display: 5", INVALID},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace pellix::compiler::css
