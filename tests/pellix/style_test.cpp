// Computed styles: equality, hashing, interning and their CSS text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ir/style_pool.hpp"

namespace {

using namespace pellix::ir;

// The output string starts empty, so the result holds just what to_css appends, including the "; "
// that ends each declaration.
std::string css(const ComputedStyle& s) {
  std::string out;
  s.to_css(out);
  return out;
}

std::string len(Length l) {
  std::string out;
  l.to_css(out);
  return out;
}

TEST(PellixStylePool, InternsByEqualityInFirstSeenOrder) {
  StylePool pool;
  // A new pool already holds the default style as id 0, which is why interning a default style
  // adds nothing and the first different style gets id 1.
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.intern(ComputedStyle{}), 0u);
  EXPECT_EQ(pool.size(), 1u);

  ComputedStyle a, b;
  a.font_weight = 700;
  b.text_align = TextAlign::Center;
  EXPECT_EQ(pool.intern(a), 1u);
  EXPECT_EQ(pool.intern(b), 2u);
  EXPECT_EQ(pool.intern(a), 1u);
  EXPECT_EQ(pool.size(), 3u);

  // Differences that write no CSS still make distinct styles.
  ComputedStyle lang, box;
  lang.language = "fr";
  box.box_sizing = BoxSizing::BorderBox;
  // The two arguments may be evaluated in either order, so the test only asks that the ids differ
  // and does not fix which style gets which.
  EXPECT_NE(pool.intern(lang), pool.intern(box));
  EXPECT_EQ(css(lang), "");

  // Zero lengths of either sign are one style; NaN equals nothing.
  ComputedStyle pz, nz;
  // The two zeros compare equal but have different bit patterns. Equal styles must also hash
  // equally, otherwise the lookup could miss the first and hand out a second id.
  pz.font_size = Length::px(0.0f);
  nz.font_size = Length::px(-0.0f);
  EXPECT_EQ(pz, nz);
  EXPECT_EQ(pz.hash(), nz.hash());
  EXPECT_EQ(pool.intern(pz), pool.intern(nz));
  ComputedStyle nan;
  // The comparison is false even for an object against itself, so equality can't be shortcut by
  // address or by raw bytes.
  nan.width = Length::em(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(nan == nan);
  // Auto lengths ignore their float.
  EXPECT_EQ((Length{LengthUnit::Auto, 3.0f}), Length::auto_());

  ComputedStyle h;
  EXPECT_EQ(h.hyphens, Hyphens::Manual);
  EXPECT_TRUE(h.is_default());
  h.hyphens = Hyphens::Auto;
  EXPECT_FALSE(h.is_default());
  // Old ids in the lookup are replaced by insert_new.
  EXPECT_EQ(pool.insert_new(a, 9), 1u);
  // The pool already knows style a as id 1, so offering it with 9 reports 1. Style h was never
  // interned, so its result tests false.
  EXPECT_FALSE(pool.insert_new(h, 10));
}

TEST(PellixStyleCss, LengthsAndFloats) {
  struct Case {
    Length l;
    const char* want;
  };
  // A zero in pixels drops its unit while a zero in em keeps it, and neither shows a minus sign.
  // Small values are written in plain decimals, never with an exponent, and 0.1f comes out as 0.1
  // without the digits of its inexact binary value.
  const Case cases[] = {
      {Length::px(0.0f), "0"},        {Length::px(-0.0f), "0"},        {Length::px(12), "12px"},
      {Length::percent(50), "50%"},   {Length::em(1.25f), "1.25em"},   {Length::em(1.5f), "1.5em"},
      {Length::rem(2), "2rem"},       {Length::em(0.1f), "0.1em"},     {Length::em(1e-7f), "0.0000001em"},
      {Length::px(-3.5f), "-3.5px"},  {Length::em(-0.0f), "0em"},      {Length::auto_(), "auto"},
  };
  for (const auto& c : cases) EXPECT_EQ(len(c.l), c.want);
}

TEST(PellixStyleCss, DeclarationsInOrder) {
  ComputedStyle s;
  s.font_size = Length::em(1.5f);
  s.font_weight = 700;
  EXPECT_EQ(css(s), "font-size: 1.5em; font-weight: bold; ");

  struct Case {
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    void (*set)(ComputedStyle&);
    const char* want;
  };
  // An alpha of 255 gives the hex form and all zeros give "transparent"; the other alphas are
  // divided by 255 and shown with two decimals. 128 gives 0.50, 1 gives 0.0039 shown as 0.00, and
  // 254 gives 0.996 shown as 1.00, so rounding does not switch the form. A weight of 400 and a
  // margin of 0 are written too, because a value that was set differs from one left at its
  // default.
  const Case cases[] = {
      {[](ComputedStyle& x) { x.font_weight = 400; }, "font-weight: normal; "},
      {[](ComputedStyle& x) { x.font_weight = 600; }, "font-weight: 600; "},
      {[](ComputedStyle& x) { x.color = Color{255, 0, 0, 255}; }, "color: #ff0000; "},
      {[](ComputedStyle& x) { x.color = Color{0, 0, 0, 0}; }, "color: transparent; "},
      {[](ComputedStyle& x) { x.color = Color{10, 20, 30, 128}; }, "color: rgba(10,20,30,0.50); "},
      {[](ComputedStyle& x) { x.color = Color{1, 2, 3, 1}; }, "color: rgba(1,2,3,0.00); "},
      {[](ComputedStyle& x) { x.color = Color{1, 2, 3, 254}; }, "color: rgba(1,2,3,1.00); "},
      {[](ComputedStyle& x) { x.margin_top = Length::px(0); }, "margin-top: 0; "},
      {[](ComputedStyle& x) {
         // Underline and line-through share one text-decoration declaration, while overline goes
         // into a separate text-decoration-line after it.
         x.underline = true;
         x.overline = true;
         x.line_through = true;
       },
       "text-decoration: underline line-through; text-decoration-line: overline; "},
      {[](ComputedStyle& x) {
         // When both flags are set, super wins and a single declaration is written.
         x.vertical_align_super = true;
         x.vertical_align_sub = true;
       },
       "vertical-align: super; "},
      {[](ComputedStyle& x) { x.hyphens = Hyphens::Auto; }, "hyphens: auto; "},
      {[](ComputedStyle& x) { x.hyphens = Hyphens::None; }, "hyphens: none; "},
      {[](ComputedStyle& x) { x.display = Display::TableCell; }, "display: table-cell; "},
      {[](ComputedStyle& x) { x.list_style_type = ListStyleType::UpperRoman; }, "list-style-type: upper-roman; "},
      {[](ComputedStyle& x) { x.break_inside = BreakValue::Avoid; }, "break-inside: avoid; "},
      {[](ComputedStyle& x) { x.border_left_style = BorderStyle::Outset; }, "border-left-style: outset; "},
      {[](ComputedStyle& x) { x.visibility = Visibility::Collapse; }, "visibility: collapse; "},
      {[](ComputedStyle& x) { x.list_style_position = ListStylePosition::Inside; }, "list-style-position: inside; "},
      // Lengths that are not finite are left out.
      {[](ComputedStyle& x) {
         x.width = Length::px(std::numeric_limits<float>::infinity());
         x.height = Length::em(std::numeric_limits<float>::quiet_NaN());
       },
       ""},
  };
  for (const auto& c : cases) {
    // Each case starts from a default style, which writes nothing, so the expected text comes from
    // that one setter alone.
    ComputedStyle x;
    c.set(x);
    EXPECT_EQ(css(x), c.want);
  }
}

TEST(PellixStyleCss, FontFamilyIsWrittenAsIdentifiersOrStrings) {
  struct Case {
    const char* stored;
    const char* want;
  };
  // The stored value is a comma-separated list, and a comma inside quotes does not split it. Names
  // that came quoted are written in double quotes again, and unquoted ones stay bare if their
  // words are valid identifiers. Anything else becomes one string, so "x; } body { color: red"
  // can't end the declaration early. The newline becomes "\a" plus a space: without the space, the
  // B of "Break" would be read as another hex digit of the escape. A list of only separators
  // writes no declaration.
  const Case cases[] = {
      {"Georgia, serif", "font-family: Georgia, serif; "},
      {"Times New Roman,  sans-serif", "font-family: Times New Roman, sans-serif; "},
      {"\"Noto Serif CJK\", 'A, B'", "font-family: \"Noto Serif CJK\", \"A, B\"; "},
      {"x; } body { color: red", "font-family: \"x; } body { color: red\"; "},
      {"a\"b\\c", "font-family: \"a\\\"b\\\\c\"; "},
      {"'Line\nBreak'", "font-family: \"Line\\a Break\"; "},
      {"9fonts", "font-family: \"9fonts\"; "},
      {" , ", ""},
  };
  for (const auto& c : cases) {
    ComputedStyle s;
    s.font_family = c.stored;
    EXPECT_EQ(css(s), c.want) << c.stored;
  }
}

}  // namespace
