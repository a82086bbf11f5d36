#pragma once
// KFX style properties to the document model's computed style: a fixed
// schema maps each KFX property to a CSS property and says how its value
// becomes CSS value text; an applier reads that text into the style.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ir/style.hpp"
#include "kfx/ion.hpp"

namespace pellix::kfx::style_schema {

// The computed-style member a row sets, named by its CSS property.
enum class Target : std::uint8_t {
  FontWeight, FontStyle, FontSize, FontVariant, TextAlign, TextIndent, LineHeight, Underline, LineThrough,
  MarginTop, MarginBottom, MarginLeft, MarginRight, PaddingTop, PaddingBottom, PaddingLeft, PaddingRight,
  Color, BackgroundColor, VerticalAlign, LetterSpacing, WordSpacing, TextTransform, Hyphens, WhiteSpace,
  TextDecorationStyle, Overline, TextDecorationColor, Width, Height, MaxWidth, MinHeight, Float, BoxAlign,
  BreakBefore, BreakAfter, BreakInside, BorderTopStyle, BorderRightStyle, BorderBottomStyle, BorderLeftStyle,
  BorderTopWidth, BorderRightWidth, BorderBottomWidth, BorderLeftWidth, BorderTopColor, BorderRightColor,
  BorderBottomColor, BorderLeftColor, BorderTopLeftRadius, BorderTopRightRadius, BorderBottomLeftRadius,
  BorderBottomRightRadius, ListStylePosition, Language, Visibility, BoxSizing,
};

struct Keyword {
  std::string_view css;
  std::variant<std::uint64_t, bool> key;  // a symbol id or a boolean
};

struct SchemaRow {
  enum class Conversion : std::uint8_t { Verbatim, Keywords, Colour, Length };
  std::string_view css_property;
  std::uint64_t kfx_property = 0;
  Conversion conversion = Conversion::Verbatim;
  std::vector<Keyword> keywords;   // Keywords
  std::string_view default_unit;   // Length: "em" or "rem"
  Target target = Target::FontWeight;
};

struct Schema {
  std::vector<SchemaRow> rows;
  // KFX property id -> the rows that read it, in schema order.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_property;
};

// The 59 rows, in order; build once and share (it holds no book state).
Schema build();
const Schema& shared();

using StyleFields = std::vector<std::pair<std::uint64_t, ion::IonValue>>;

ir::ComputedStyle compute_style(const Schema& schema, const StyleFields& fields);
std::optional<std::string> to_css_value(const SchemaRow& row, const ion::IonValue& value);
void apply_property(ir::ComputedStyle& style, Target target, std::string_view text);

std::optional<ir::Length> parse_length(std::string_view text);
std::optional<ir::Color> parse_colour(std::string_view text);
std::uint16_t parse_font_weight(std::string_view text);
ir::BorderStyle parse_border_style(std::string_view text);

}  // namespace pellix::kfx::style_schema
