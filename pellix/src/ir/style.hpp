#pragma once
// The computed style of a node: every presentation property after the cascade,
// with its text forms (`to_css`) and the equality and hashing that interning
// relies on.
#include <cstdint>
#include <optional>
#include <string>

namespace pellix::ir {

enum class LengthUnit : std::uint8_t { Auto = 0, Px = 1, Em = 2, Rem = 3, Percent = 4 };

// A length; Auto means "unset" everywhere (the float is ignored).
struct Length {
  LengthUnit unit = LengthUnit::Auto;
  float value = 0.0f;

  static constexpr Length auto_() { return {}; }
  static constexpr Length px(float v) { return {LengthUnit::Px, v}; }
  static constexpr Length em(float v) { return {LengthUnit::Em, v}; }
  static constexpr Length rem(float v) { return {LengthUnit::Rem, v}; }
  static constexpr Length percent(float v) { return {LengthUnit::Percent, v}; }

  bool is_auto() const { return unit == LengthUnit::Auto; }
  // Lengths are equal when their units are; unless Auto, the floats compare
  // numerically (0 == -0, NaN equals nothing).
  friend bool operator==(const Length& a, const Length& b) {
    if (a.unit != b.unit) return false;
    return a.unit == LengthUnit::Auto || a.value == b.value;
  }
  // Appends the CSS value ("0", "12px", "1.5em", "2rem", "50%", "auto").
  void to_css(std::string& out) const;
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
  // "#rrggbb" when opaque, "transparent" at alpha 0, else "rgba(r,g,b,0.50)".
  void to_css(std::string& out) const;
};

enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };
enum class TextAlign : std::uint8_t { Start, End, Left, Right, Center, Justify };
enum class Display : std::uint8_t { Block, Inline, None, ListItem, TableCell, TableRow };
enum class ListStyleType : std::uint8_t {
  None, Disc, Circle, Square, Decimal, LowerAlpha, UpperAlpha, LowerRoman, UpperRoman
};
enum class FontVariant : std::uint8_t { Normal, SmallCaps };
enum class TextTransform : std::uint8_t { None, Uppercase, Lowercase, Capitalize };
enum class Hyphens : std::uint8_t { Auto, Manual, None };
enum class TextDecorationStyle : std::uint8_t { None, Solid, Dotted, Dashed, Double };
enum class Float : std::uint8_t { None, Left, Right };
enum class BreakValue : std::uint8_t { Auto, Always, Avoid, Column };
enum class BorderStyle : std::uint8_t { None, Solid, Dotted, Dashed, Double, Groove, Ridge, Inset, Outset };
enum class ListStylePosition : std::uint8_t { Outside, Inside };
enum class Visibility : std::uint8_t { Visible, Hidden, Collapse };
enum class BoxSizing : std::uint8_t { ContentBox, BorderBox };

// Sixty members in declaration order; the order is what hashing feeds.
struct ComputedStyle {
  std::optional<std::string> font_family;
  Length font_size;
  std::uint16_t font_weight = 0;  // 0 unset, 400 normal, 700 bold
  FontStyle font_style = FontStyle::Normal;
  std::optional<Color> color;
  std::optional<Color> background_color;
  TextAlign text_align = TextAlign::Start;
  Length text_indent;
  Length line_height;
  bool underline = false;
  bool line_through = false;
  Display display = Display::Block;
  Length margin_top;
  Length margin_bottom;
  Length margin_left;
  Length margin_right;
  Length padding_top;
  Length padding_bottom;
  Length padding_left;
  Length padding_right;
  bool vertical_align_super = false;
  bool vertical_align_sub = false;
  ListStyleType list_style_type = ListStyleType::None;
  FontVariant font_variant = FontVariant::Normal;
  Length letter_spacing;
  Length word_spacing;
  TextTransform text_transform = TextTransform::None;
  Hyphens hyphens = Hyphens::Manual;
  bool no_wrap = false;
  TextDecorationStyle text_decoration_style = TextDecorationStyle::None;
  bool overline = false;
  std::optional<Color> text_decoration_color;
  Length width;
  Length height;
  Length max_width;
  Length min_height;
  Float float_side = Float::None;
  BreakValue break_before = BreakValue::Auto;
  BreakValue break_after = BreakValue::Auto;
  BreakValue break_inside = BreakValue::Auto;
  BorderStyle border_top_style = BorderStyle::None;
  BorderStyle border_right_style = BorderStyle::None;
  BorderStyle border_bottom_style = BorderStyle::None;
  BorderStyle border_left_style = BorderStyle::None;
  Length border_top_width;
  Length border_right_width;
  Length border_bottom_width;
  Length border_left_width;
  std::optional<Color> border_top_color;
  std::optional<Color> border_right_color;
  std::optional<Color> border_bottom_color;
  std::optional<Color> border_left_color;
  Length border_top_left_radius;
  Length border_top_right_radius;
  Length border_bottom_left_radius;
  Length border_bottom_right_radius;
  ListStylePosition list_style_position = ListStylePosition::Outside;
  std::optional<std::string> language;
  Visibility visibility = Visibility::Visible;
  BoxSizing box_sizing = BoxSizing::ContentBox;

  static const ComputedStyle& default_style();
  bool is_default() const { return *this == default_style(); }
  friend bool operator==(const ComputedStyle&, const ComputedStyle&) = default;
  // Feeds every member in declaration order into a 64-bit hash; styles that
  // compare equal hash equally (a zero length of either sign hashes as +0).
  std::size_t hash() const;
  // Appends the declarations ("font-size: 1.5em; font-weight: bold; ").
  void to_css(std::string& out) const;
};

struct ComputedStyleHash {
  std::size_t operator()(const ComputedStyle& s) const { return s.hash(); }
};

// Shortest decimal that reads back as the same float, positional notation.
void append_float(std::string& out, float v);

}  // namespace pellix::ir
