#pragma once
// The value grammars of the declaration parser: lengths, colours, font
// sizes, weights and families, and the keyword sets, each yielding a tagged
// css::Value or nothing. Identifiers, units and keywords compare byte for
// byte; only the function name rgb ignores ASCII case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compiler/css/token_stream.hpp"
#include "ir/style.hpp"

namespace pellix::compiler::css {

// The twenty kinds, in their fixed order.
enum class ValueKind : std::uint8_t {
  Color = 0,
  Length = 1,
  FontWeight = 2,
  FontStyle = 3,
  TextAlign = 4,
  Display = 5,
  ListStyleType = 6,
  FontFamily = 7,
  Keyword = 8,
  Invalid = 9,
  TextTransform = 10,
  Hyphens = 11,
  Break = 12,
  Float = 13,
  BorderStyle = 14,
  ListStylePosition = 15,
  Visibility = 16,
  TextDecorationStyle = 17,
  WhiteSpace = 18,
  BoxSizing = 19,
};

// A tagged value; only the payload of its kind is meaningful.
struct Value {
  ValueKind kind = ValueKind::Invalid;
  std::uint8_t code = 0;          // enumerated kinds: the ir enumeration's value; WhiteSpace: 1 = no wrapping
  std::uint16_t font_weight = 0;  // FontWeight: 100..900
  ir::Color color{};              // Color
  ir::Length length{};            // Length
  std::string text;               // FontFamily, Keyword

  static Value invalid() { return {}; }
  static Value of_color(ir::Color c) { Value v; v.kind = ValueKind::Color; v.color = c; return v; }
  static Value of_length(ir::Length l) { Value v; v.kind = ValueKind::Length; v.length = l; return v; }
  static Value of_font_weight(std::uint16_t w) { Value v; v.kind = ValueKind::FontWeight; v.font_weight = w; return v; }
  static Value of_code(ValueKind k, std::uint8_t c) { Value v; v.kind = k; v.code = c; return v; }
  static Value of_text(ValueKind k, std::string t) { Value v; v.kind = k; v.text = std::move(t); return v; }
  static Value keyword(std::string t) { return of_text(ValueKind::Keyword, std::move(t)); }

  bool is(ValueKind k) const { return kind == k; }
  // Typed readings of `code` for the enumerated kinds.
  ir::FontStyle font_style() const { return static_cast<ir::FontStyle>(code); }
  ir::TextAlign text_align() const { return static_cast<ir::TextAlign>(code); }
  ir::Display display() const { return static_cast<ir::Display>(code); }
  ir::ListStyleType list_style_type() const { return static_cast<ir::ListStyleType>(code); }
  ir::TextTransform text_transform() const { return static_cast<ir::TextTransform>(code); }
  ir::Hyphens hyphens() const { return static_cast<ir::Hyphens>(code); }
  ir::BreakValue break_value() const { return static_cast<ir::BreakValue>(code); }
  ir::Float float_side() const { return static_cast<ir::Float>(code); }
  ir::BorderStyle border_style() const { return static_cast<ir::BorderStyle>(code); }
  ir::ListStylePosition list_style_position() const { return static_cast<ir::ListStylePosition>(code); }
  ir::Visibility visibility() const { return static_cast<ir::Visibility>(code); }
  ir::TextDecorationStyle text_decoration_style() const { return static_cast<ir::TextDecorationStyle>(code); }
  bool no_wrap() const { return code != 0; }
  ir::BoxSizing box_sizing() const { return static_cast<ir::BoxSizing>(code); }

  // Equal kinds and equal payloads of that kind.
  friend bool operator==(const Value& a, const Value& b);
};

// Each grammar reads the value's tokens from `in` and returns a value or
// nothing; on nothing, `in` is left wherever the grammar stopped reading.
std::optional<Value> parse_length(TokenStream& in);
std::optional<Value> parse_shorthand_component(TokenStream& in);  // length without the CSS-wide keywords
std::optional<Value> parse_font_size(TokenStream& in);
std::optional<Value> parse_line_height(TokenStream& in);
std::optional<Value> parse_color(TokenStream& in);
std::optional<ir::Color> parse_hex_color(std::string_view hex);
std::optional<Value> parse_font_weight(TokenStream& in);
std::optional<Value> parse_font_family(TokenStream& in);
std::optional<Value> parse_vertical_align(TokenStream& in);
std::optional<Value> parse_identifier_list(TokenStream& in);  // text-decoration, text-decoration-line
std::optional<Value> parse_font_variant(TokenStream& in);

// The keyword-set grammars, one per set.
enum class KeywordSet : std::uint8_t {
  Display,
  Float,
  Hyphens,
  BoxSizing,
  FontStyle,
  TextAlign,
  WhiteSpace,
  TextTransform,
  ListStyleType,
  ListStylePosition,
  Visibility,
  BorderStyle,
  TextDecorationStyle,
  Break,
  BreakInside,
};
std::optional<Value> parse_keyword_set(KeywordSet set, TokenStream& in);

}  // namespace pellix::compiler::css
