/*
 * Turns a book's KFX style fields into a computed style in two steps: a schema row converts the
 * Ion value to CSS text, then that text is parsed and written to the member the row's target
 * names. compute_style starts from the default style and looks up each field's id in an index of
 * rows, so one field may drive several rows and an id without a row is skipped. The rows are plain
 * data, built once and shared. The two halves meet in the CSS text, so a spelling changed in a row
 * must be changed in the applier too.
 */
#include "kfx/style_schema.hpp"

#include <charconv>
#include <cmath>

namespace pellix::kfx::style_schema {

namespace {

using C = SchemaRow::Conversion;
using T = Target;

SchemaRow keywords(std::string_view css, std::uint64_t kfx, std::vector<Keyword> k, Target t) {
  return {css, kfx, C::Keywords, std::move(k), {}, t};
}
SchemaRow length(std::string_view css, std::uint64_t kfx, std::string_view unit, Target t) {
  return {css, kfx, C::Length, {}, unit, t};
}
SchemaRow colour(std::string_view css, std::uint64_t kfx, Target t) { return {css, kfx, C::Colour, {}, {}, t}; }

// Strips spaces and the control characters from tab to carriage return by plain byte comparison,
// so the locale plays no part. Text of blanks alone ends up empty, which length and colour parsing
// both reject.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}

// The pointer leads into `s` and lasts no longer than it. Null means the target holds no length,
// and apply_property then tries its other kinds; a new length target needs a case here, or its
// text is dropped there.
ir::Length* length_member(ir::ComputedStyle& s, Target t) {
  switch (t) {
    case T::FontSize: return &s.font_size;
    case T::TextIndent: return &s.text_indent;
    case T::LineHeight: return &s.line_height;
    case T::MarginTop: return &s.margin_top;
    case T::MarginBottom: return &s.margin_bottom;
    case T::MarginLeft: return &s.margin_left;
    case T::MarginRight: return &s.margin_right;
    case T::PaddingTop: return &s.padding_top;
    case T::PaddingBottom: return &s.padding_bottom;
    case T::PaddingLeft: return &s.padding_left;
    case T::PaddingRight: return &s.padding_right;
    case T::LetterSpacing: return &s.letter_spacing;
    case T::WordSpacing: return &s.word_spacing;
    case T::Width: return &s.width;
    case T::Height: return &s.height;
    case T::MaxWidth: return &s.max_width;
    case T::MinHeight: return &s.min_height;
    case T::BorderTopWidth: return &s.border_top_width;
    case T::BorderRightWidth: return &s.border_right_width;
    case T::BorderBottomWidth: return &s.border_bottom_width;
    case T::BorderLeftWidth: return &s.border_left_width;
    case T::BorderTopLeftRadius: return &s.border_top_left_radius;
    case T::BorderTopRightRadius: return &s.border_top_right_radius;
    case T::BorderBottomLeftRadius: return &s.border_bottom_left_radius;
    case T::BorderBottomRightRadius: return &s.border_bottom_right_radius;
    default: return nullptr;
  }
}

std::optional<ir::Color>* colour_member(ir::ComputedStyle& s, Target t) {
  switch (t) {
    case T::Color: return &s.color;
    case T::BackgroundColor: return &s.background_color;
    case T::TextDecorationColor: return &s.text_decoration_color;
    case T::BorderTopColor: return &s.border_top_color;
    case T::BorderRightColor: return &s.border_right_color;
    case T::BorderBottomColor: return &s.border_bottom_color;
    case T::BorderLeftColor: return &s.border_left_color;
    default: return nullptr;
  }
}

ir::BreakValue break_value(std::string_view t) {
  if (t == "page" || t == "always") return ir::BreakValue::Always;
  if (t == "avoid") return ir::BreakValue::Avoid;
  if (t == "column") return ir::BreakValue::Column;
  return ir::BreakValue::Auto;
}

}  // namespace

Schema build() {
  // Symbol ids carry the `u` suffix because the key variant's converting constructor refuses
  // narrowing: a plain int would fit neither std::uint64_t nor bool.
  const std::vector<Keyword> border_styles{{"none", 349u},   {"solid", 328u}, {"dotted", 331u},
                                           {"dashed", 330u}, {"double", 329u}, {"groove", 334u},
                                           {"ridge", 335u},  {"inset", 336u},  {"outset", 337u}};
  // 352 is listed under both "always" and "page"; the search takes the first, so it comes out as
  // "always".
  const std::vector<Keyword> breaks{{"auto", 383u}, {"always", 352u}, {"avoid", 353u}, {"column", 354u}, {"page", 352u}};
  const std::vector<Keyword> yj_breaks{{"auto", 383u}, {"always", 352u}, {"avoid", 353u}};
  Schema s;
  auto& r = s.rows;
  // 361 is listed for "bold", "bolder" and "700"; the first is what comes out, and it is read as
  // 700. An id listed once with a number, such as 359, becomes "500" and is parsed as digits.
  r.push_back(keywords("font-weight", 13,
                       {{"bold", 361u}, {"normal", 350u}, {"lighter", 357u}, {"bolder", 361u}, {"100", 355u},
                        {"200", 356u}, {"300", 357u}, {"400", 350u}, {"500", 359u}, {"600", 360u}, {"700", 361u},
                        {"800", 362u}, {"900", 363u}},
                       T::FontWeight));
  r.push_back(keywords("font-style", 12, {{"italic", 382u}, {"oblique", 381u}, {"normal", 350u}}, T::FontStyle));
  // Font size alone falls back to "rem"; the other length rows use "em".
  r.push_back(length("font-size", 16, "rem", T::FontSize));
  r.push_back(keywords("font-variant", 583, {{"small-caps", 369u}}, T::FontVariant));
  r.push_back(keywords("text-align", 34,
                       {{"left", 59u}, {"center", 320u}, {"right", 61u}, {"justify", 321u}, {"start", 680u}, {"end", 681u}},
                       T::TextAlign));
  r.push_back(length("text-indent", 36, "em", T::TextIndent));
  r.push_back(length("line-height", 42, "em", T::LineHeight));
  // "underline" has to stay ahead of "true": both have id 328, the first match wins, and the
  // applier sets the flag for the word "underline" alone. The strikethrough row below depends on
  // its order in the same way.
  r.push_back(keywords("text-decoration", 23, {{"underline", 328u}, {"true", 328u}, {"false", 349u}, {"none", 349u}},
                       T::Underline));
  r.push_back(keywords("text-decoration-strikethrough", 27,
                       {{"line-through", 328u}, {"true", 328u}, {"false", 349u}, {"none", 349u}}, T::LineThrough));
  r.push_back(length("margin-top", 47, "em", T::MarginTop));
  r.push_back(length("margin-bottom", 49, "em", T::MarginBottom));
  r.push_back(length("margin-left", 48, "em", T::MarginLeft));
  r.push_back(length("margin-right", 50, "em", T::MarginRight));
  r.push_back(length("padding-top", 52, "em", T::PaddingTop));
  r.push_back(length("padding-bottom", 54, "em", T::PaddingBottom));
  r.push_back(length("padding-left", 53, "em", T::PaddingLeft));
  r.push_back(length("padding-right", 55, "em", T::PaddingRight));
  r.push_back(colour("color", 19, T::Color));
  r.push_back(colour("background-color", 21, T::BackgroundColor));
  r.push_back(keywords("vertical-align", 44, {{"super", 370u}, {"sub", 371u}, {"baseline", 448u}}, T::VerticalAlign));
  r.push_back(length("letter-spacing", 32, "em", T::LetterSpacing));
  r.push_back(length("word-spacing", 33, "em", T::WordSpacing));
  r.push_back(keywords("text-transform", 41,
                       {{"none", 349u}, {"uppercase", 372u}, {"lowercase", 373u}, {"capitalize", 374u}},
                       T::TextTransform));
  r.push_back(keywords("hyphens", 127, {{"auto", 383u}, {"manual", 384u}, {"none", 349u}}, T::Hyphens));
  // The one row keyed by booleans: true becomes "nowrap" and false "normal".
  r.push_back(keywords("white-space", 45, {{"nowrap", true}, {"normal", false}}, T::WhiteSpace));
  // Property 23 also feeds the text-decoration row, so a single 328 yields both "underline" and
  // "solid" and sets two members.
  r.push_back(keywords("text-decoration-style", 23,
                       {{"solid", 328u}, {"dotted", 331u}, {"dashed", 330u}, {"double", 329u}, {"none", 349u}},
                       T::TextDecorationStyle));
  r.push_back(keywords("overline", 554, {{"true", 328u}, {"solid", 328u}, {"false", 349u}, {"none", 349u}}, T::Overline));
  r.push_back(colour("text-decoration-color", 24, T::TextDecorationColor));
  r.push_back(length("width", 56, "em", T::Width));
  r.push_back(length("height", 57, "em", T::Height));
  r.push_back(length("max-width", 65, "em", T::MaxWidth));
  r.push_back(length("min-height", 62, "em", T::MinHeight));
  r.push_back(keywords("float", 140, {{"none", 349u}, {"left", 59u}, {"right", 61u}}, T::Float));
  r.push_back(keywords("box-align", 580, {{"center", 320u}}, T::BoxAlign));
  r.push_back(keywords("break-before", 134, breaks, T::BreakBefore));
  r.push_back(keywords("break-after", 133, breaks, T::BreakAfter));
  r.push_back(keywords("break-inside", 135, {{"auto", 383u}, {"avoid", 353u}}, T::BreakInside));
  // These two rows share their targets with break-before and break-after. If a style carries both
  // properties, the later field whose value converts decides.
  r.push_back(keywords("yj-break-before", 789, yj_breaks, T::BreakBefore));
  r.push_back(keywords("yj-break-after", 788, yj_breaks, T::BreakAfter));
  r.push_back(keywords("border-top-style", 89, border_styles, T::BorderTopStyle));
  r.push_back(keywords("border-right-style", 92, border_styles, T::BorderRightStyle));
  r.push_back(keywords("border-bottom-style", 91, border_styles, T::BorderBottomStyle));
  r.push_back(keywords("border-left-style", 90, border_styles, T::BorderLeftStyle));
  r.push_back(length("border-top-width", 94, "em", T::BorderTopWidth));
  r.push_back(length("border-right-width", 97, "em", T::BorderRightWidth));
  r.push_back(length("border-bottom-width", 96, "em", T::BorderBottomWidth));
  r.push_back(length("border-left-width", 95, "em", T::BorderLeftWidth));
  r.push_back(colour("border-top-color", 84, T::BorderTopColor));
  r.push_back(colour("border-right-color", 87, T::BorderRightColor));
  r.push_back(colour("border-bottom-color", 86, T::BorderBottomColor));
  r.push_back(colour("border-left-color", 85, T::BorderLeftColor));
  r.push_back(length("border-top-left-radius", 459, "em", T::BorderTopLeftRadius));
  r.push_back(length("border-top-right-radius", 460, "em", T::BorderTopRightRadius));
  r.push_back(length("border-bottom-left-radius", 461, "em", T::BorderBottomLeftRadius));
  r.push_back(length("border-bottom-right-radius", 462, "em", T::BorderBottomRightRadius));
  r.push_back(keywords("list-style-position", 551, {{"outside", 553u}, {"inside", 552u}}, T::ListStylePosition));
  r.push_back({"language", 10, C::Verbatim, {}, {}, T::Language});
  r.push_back(keywords("visibility", 68, {{"visible", 431u}, {"hidden", 430u}, {"collapse", 430u}}, T::Visibility));
  r.push_back(keywords("box-sizing", 546, {{"content-box", 377u}, {"border-box", 378u}}, T::BoxSizing));
  // The index is filled after the last row is in place; a row appended later would not be found.
  // It holds positions, not pointers, so it stays valid when a Schema is copied or moved.
  for (std::size_t i = 0; i < r.size(); ++i) s.by_property[r[i].kfx_property].push_back(i);
  return s;
}

// The local static is built on the first call; threads that arrive during the build wait for it,
// and later calls get the same object.
const Schema& shared() {
  static const Schema schema = build();
  return schema;
}

// An empty result means the value's kind or id does not suit the row; compute_style then leaves
// the style untouched.
std::optional<std::string> to_css_value(const SchemaRow& row, const ion::IonValue& value) {
  switch (row.conversion) {
    case C::Verbatim:
      if (value.is_string()) return value.bytes;
      return std::nullopt;
    case C::Keywords:
      // The kind of value and the kind of key must agree before they are compared, so a boolean
      // true cannot match symbol id 1.
      for (const auto& k : row.keywords) {
        if (value.is_symbol() && std::holds_alternative<std::uint64_t>(k.key) &&
            std::get<std::uint64_t>(k.key) == value.symbol)
          return std::string(k.css);
        if (value.is(ion::IonValue::Kind::Bool) && std::holds_alternative<bool>(k.key) &&
            std::get<bool>(k.key) == value.boolean)
          return std::string(k.css);
      }
      return std::nullopt;
    case C::Colour: {
      if (!value.is_int()) return std::nullopt;
      // The low 24 bits are used as red, green and blue and higher bits are dropped, so 0xFF336699
      // gives "#336699".
      const auto v = static_cast<std::uint64_t>(value.integer);
      static const char* hex = "0123456789abcdef";
      std::string out = "#";
      for (int shift : {16, 8, 0}) {
        const unsigned b = (v >> shift) & 0xFF;
        out += hex[b >> 4];
        out += hex[b & 15];
      }
      return out;
    }
    case C::Length: {
      if (!value.is_struct()) return std::nullopt;
      const auto* magnitude = value.field(307);
      double m;
      if (magnitude && magnitude->is(ion::IonValue::Kind::Float)) m = magnitude->number;
      else if (magnitude && magnitude->is_int()) m = static_cast<double>(magnitude->integer);
      else return std::nullopt;
      if (!std::isfinite(m)) return std::nullopt;  // no CSS length is infinite
      const auto* unit = value.field(306);
      if (!unit || !unit->is_symbol()) return std::nullopt;
      // A unit symbol outside these four takes the row's default, but a missing unit has already
      // refused the value above.
      std::string_view u = unit->symbol == 308   ? "em"
                           : unit->symbol == 319 ? "px"
                           : unit->symbol == 505 ? "rem"
                           : unit->symbol == 314 ? "%"
                                                 : row.default_unit;
      // Fixed notation can be long: the largest double has 309 digits before the point and the
      // smallest need over 320 characters, and 400 bytes hold either.
      char buf[400];
      // Fixed notation matters because parse_length ends the number at the first letter: "1e-07"
      // would split at its `e`, while "0.0000001" reads back whole.
      auto res = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed);
      if (res.ec != std::errc()) return std::nullopt;
      std::string out(buf, res.ptr);
      // Negative zero prints as "-0", which is folded into plain zero.
      if (out == "-0") out = "0";
      out += u;
      return out;
    }
  }
  return std::nullopt;
}

// Cuts the text at its first letter, percent sign or non-ASCII byte: "-1.5em" becomes "-1.5" and
// "em". Text that starts with a letter, such as "auto", leaves no number and gives nothing.
std::optional<ir::Length> parse_length(std::string_view text) {
  text = trim(text);
  std::size_t split = 0;
  while (split < text.size()) {
    const auto c = static_cast<unsigned char>(text[split]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '%' || c >= 0x80) break;
    ++split;
  }
  std::string_view number = text.substr(0, split), unit = text.substr(split);
  // std::from_chars accepts a minus sign but not a plus, so the plus is removed first.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  double v = 0;
  auto res = std::from_chars(number.data(), number.data() + number.size(), v);
  // The number part must be used up completely: "1.2.3" stops after "1.2" and "12 px" leaves a
  // blank, so both are refused.
  if (number.empty() || res.ec != std::errc() || res.ptr != number.data() + number.size()) return std::nullopt;
  // A number can fit a double and still be too large for a float, so finiteness is tested after
  // the conversion.
  const float f = static_cast<float>(v);
  if (!std::isfinite(f)) return std::nullopt;
  if (unit == "%") return ir::Length::percent(f);
  if (unit == "em") return ir::Length::em(f);
  if (unit == "rem") return ir::Length::rem(f);
  // A bare number ends here too, so "12" is 12 pixels.
  return ir::Length::px(f);
}

// Accepts exactly `#` and six hex digits, the form to_css_value writes; "#fff" and colour names
// give nothing. The result is fully opaque.
std::optional<ir::Color> parse_colour(std::string_view text) {
  text = trim(text);
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::uint8_t parts[3];
  for (int i = 0; i < 3; ++i) {
    // In "#336699", i = 1 reads positions 3 and 4, "66", which becomes 6 * 16 + 6 = 102.
    const int hi = digit(text[1 + 2 * i]), lo = digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    parts[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return ir::Color{parts[0], parts[1], parts[2], 255};
}

// Text that is neither a keyword nor a whole decimal number within 16 bits gives 400, the same as
// "normal". Blanks are not trimmed here, and a number is returned as written, without clamping.
std::uint16_t parse_font_weight(std::string_view text) {
  if (text == "bold") return 700;
  if (text == "normal") return 400;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint16_t v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size()) return 400;
  return v;
}

ir::BorderStyle parse_border_style(std::string_view t) {
  using B = ir::BorderStyle;
  if (t == "solid") return B::Solid;
  if (t == "dotted") return B::Dotted;
  if (t == "dashed") return B::Dashed;
  if (t == "double") return B::Double;
  if (t == "groove") return B::Groove;
  if (t == "ridge") return B::Ridge;
  if (t == "inset") return B::Inset;
  if (t == "outset") return B::Outset;
  return B::None;
}

// Lengths and colours go through their member lookups first and change nothing when the text
// cannot be parsed. Keyword cases such as FontStyle and TextAlign instead store a fixed fallback
// for unknown text, replacing what was there.
void apply_property(ir::ComputedStyle& s, Target target, std::string_view t) {
  if (auto* l = length_member(s, target)) {
    if (auto v = parse_length(t)) *l = *v;
    return;
  }
  if (auto* c = colour_member(s, target)) {
    if (auto v = parse_colour(t)) *c = *v;
    return;
  }
  switch (target) {
    case T::FontWeight: s.font_weight = parse_font_weight(t); break;
    case T::FontStyle:
      s.font_style = t == "italic" ? ir::FontStyle::Italic : t == "oblique" ? ir::FontStyle::Oblique : ir::FontStyle::Normal;
      break;
    case T::FontVariant: s.font_variant = t == "small-caps" ? ir::FontVariant::SmallCaps : ir::FontVariant::Normal; break;
    case T::TextAlign:
      s.text_align = t == "end"       ? ir::TextAlign::End
                     : t == "left"    ? ir::TextAlign::Left
                     : t == "right"   ? ir::TextAlign::Right
                     : t == "center"  ? ir::TextAlign::Center
                     : t == "justify" ? ir::TextAlign::Justify
                                      : ir::TextAlign::Start;
      break;
    case T::VerticalAlign:
      // Each word sets its own flag and clears neither; "baseline" leaves both as they are.
      if (t == "sub") s.vertical_align_sub = true;
      if (t == "super") s.vertical_align_super = true;
      break;
    case T::Underline: s.underline = t == "underline"; break;
    case T::LineThrough: s.line_through = t == "line-through"; break;
    case T::TextTransform:
      s.text_transform = t == "uppercase"    ? ir::TextTransform::Uppercase
                         : t == "lowercase"  ? ir::TextTransform::Lowercase
                         : t == "capitalize" ? ir::TextTransform::Capitalize
                                             : ir::TextTransform::None;
      break;
    case T::Hyphens:
      s.hyphens = t == "auto" ? ir::Hyphens::Auto : t == "manual" ? ir::Hyphens::Manual : ir::Hyphens::None;
      break;
    case T::WhiteSpace: s.no_wrap = t == "nowrap"; break;
    case T::TextDecorationStyle:
      s.text_decoration_style = t == "solid"    ? ir::TextDecorationStyle::Solid
                                : t == "dotted" ? ir::TextDecorationStyle::Dotted
                                : t == "dashed" ? ir::TextDecorationStyle::Dashed
                                : t == "double" ? ir::TextDecorationStyle::Double
                                                : ir::TextDecorationStyle::None;
      break;
    // 328 arrives as "true", the first spelling in its row; "solid" is accepted as well.
    case T::Overline: s.overline = t == "true" || t == "solid"; break;
    case T::Float: s.float_side = t == "left" ? ir::Float::Left : t == "right" ? ir::Float::Right : ir::Float::None; break;
    case T::BoxAlign:
      // Centring is expressed as automatic side margins, so it overwrites margins set by earlier
      // fields, and a margin field that follows overwrites it in turn.
      if (t == "center") s.margin_left = s.margin_right = ir::Length::auto_();
      break;
    case T::BreakBefore: s.break_before = break_value(t); break;
    case T::BreakAfter: s.break_after = break_value(t); break;
    case T::BreakInside: s.break_inside = t == "avoid" ? ir::BreakValue::Avoid : ir::BreakValue::Auto; break;
    case T::BorderTopStyle: s.border_top_style = parse_border_style(t); break;
    case T::BorderRightStyle: s.border_right_style = parse_border_style(t); break;
    case T::BorderBottomStyle: s.border_bottom_style = parse_border_style(t); break;
    case T::BorderLeftStyle: s.border_left_style = parse_border_style(t); break;
    case T::ListStylePosition:
      s.list_style_position = t == "inside" ? ir::ListStylePosition::Inside : ir::ListStylePosition::Outside;
      break;
    case T::Language: s.language = std::string(t); break;
    case T::Visibility:
      s.visibility = (t == "hidden" || t == "collapse") ? ir::Visibility::Hidden : ir::Visibility::Visible;
      break;
    case T::BoxSizing: s.box_sizing = t == "border-box" ? ir::BoxSizing::BorderBox : ir::BoxSizing::ContentBox; break;
    default: break;
  }
}

// Fields are applied in the order given, so for a repeated property the last value that converts
// wins. For example, field 16 with magnitude 1.5 and unit 505 becomes "1.5rem" and is stored as
// 1.5 rem.
ir::ComputedStyle compute_style(const Schema& schema, const StyleFields& fields) {
  ir::ComputedStyle style = ir::ComputedStyle::default_style();
  for (const auto& [id, value] : fields) {
    auto it = schema.by_property.find(id);
    if (it == schema.by_property.end()) continue;
    for (std::size_t row : it->second) {
      const auto& r = schema.rows[row];
      if (auto text = to_css_value(r, value)) apply_property(style, r.target, *text);
    }
  }
  return style;
}

}  // namespace pellix::kfx::style_schema
