/*
 * Reads the tokens of a CSS property value into a typed Value: a length, color, font weight, text
 * or small numeric code. Each parser takes tokens from the front of the stream, gives no value
 * when they do not fit, and leaves whatever follows a finished value unread. A failed parser may
 * already have moved the stream, so trying another grammar means saving the state and resetting it
 * first. The keywords inherit, initial and unset are kept as keyword text in place of the
 * property's own type. Words are compared case-sensitively; only hex digits and the function name
 * rgb ignore case.
 */
#include "compiler/css/values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace pellix::compiler::css {
namespace {

bool is_css_wide(std::string_view word) { return word == "inherit" || word == "initial" || word == "unset"; }

// Numbers beyond the float range are kept at its ends rather than turned
// into infinities.
float to_float(double v) {
  // The limit is applied in double, before the cast, because casting a value outside the float
  // range is undefined.
  constexpr double max = std::numeric_limits<float>::max();
  if (std::isnan(v)) return 0.0f;
  return static_cast<float>(v < -max ? -max : v > max ? max : v);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded, by adding 32 ('A' 65 becomes 'a' 97). Other bytes must match
    // exactly, whatever the locale.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// One token of the length grammar, without the CSS-wide keywords.
std::optional<ir::Length> length_of(const Token& t) {
  switch (t.kind) {
    case TokenKind::Ident:
      if (t.text == "auto") return ir::Length::auto_();
      return std::nullopt;
    case TokenKind::Number:
      // Zero is the only number allowed without a unit: "0" and "0.0" become 0px, "5" is rejected.
      if (t.number == 0.0) return ir::Length::px(0.0f);
      return std::nullopt;
    case TokenKind::Percentage:
      // Percentages keep the number as written, so "50%" is stored as 50 and not 0.5.
      return ir::Length::percent(to_float(t.number));
    case TokenKind::Dimension:
      if (t.text == "px") return ir::Length::px(to_float(t.number));
      if (t.text == "em") return ir::Length::em(to_float(t.number));
      if (t.text == "rem") return ir::Length::rem(to_float(t.number));
      // A plain "50%" arrives as a Percentage token. A Dimension has this unit only when the
      // percent sign was written as an escape.
      if (t.text == "%") return ir::Length::percent(to_float(t.number));
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<Value> css_wide_keyword(const Token& t) {
  if (t.kind == TokenKind::Ident && is_css_wide(t.text)) return Value::keyword(std::string(t.text));
  return std::nullopt;
}

// One row of a keyword table. Words that share a code cannot be told apart once parsed, and values
// made from them compare equal.
struct Keyword {
  std::string_view word;
  std::uint8_t code;
};

constexpr Keyword DISPLAY[] = {{"block", 0}, {"inline", 1}, {"none", 2}, {"list-item", 3}, {"table-cell", 4},
                               {"table-row", 5}};
constexpr Keyword FLOAT[] = {{"none", 0}, {"left", 1}, {"right", 2}};
constexpr Keyword HYPHENS[] = {{"auto", 0}, {"manual", 1}, {"none", 2}};
constexpr Keyword BOX_SIZING[] = {{"content-box", 0}, {"border-box", 1}};
constexpr Keyword FONT_STYLE[] = {{"normal", 0}, {"italic", 1}, {"oblique", 2}};
constexpr Keyword TEXT_ALIGN[] = {{"start", 0}, {"end", 1}, {"left", 2}, {"right", 3}, {"center", 4}, {"justify", 5}};
// Five words fall into two codes: pre-wrap and pre-line are treated as normal, and nowrap as pre.
constexpr Keyword WHITE_SPACE[] = {{"normal", 0}, {"pre-wrap", 0}, {"pre-line", 0}, {"pre", 1}, {"nowrap", 1}};
constexpr Keyword TEXT_TRANSFORM[] = {{"none", 0}, {"uppercase", 1}, {"lowercase", 2}, {"capitalize", 3}};
constexpr Keyword LIST_STYLE_TYPE[] = {{"none", 0},        {"disc", 1},        {"circle", 2},     {"square", 3},
                                       {"decimal", 4},     {"lower-alpha", 5}, {"lower-latin", 5}, {"upper-alpha", 6},
                                       {"upper-latin", 6}, {"lower-roman", 7}, {"upper-roman", 8}};
constexpr Keyword LIST_STYLE_POSITION[] = {{"outside", 0}, {"inside", 1}};
constexpr Keyword VISIBILITY[] = {{"visible", 0}, {"hidden", 1}, {"collapse", 2}};
constexpr Keyword BORDER_STYLE[] = {{"none", 0},   {"hidden", 0}, {"solid", 1}, {"dotted", 2}, {"dashed", 3},
                                    {"double", 4}, {"groove", 5}, {"ridge", 6}, {"inset", 7},  {"outset", 8}};
constexpr Keyword TEXT_DECORATION_STYLE[] = {{"none", 0}, {"solid", 1}, {"dotted", 2}, {"dashed", 3}, {"double", 4}};
// Page-side words such as left or recto share code 1 with always, so the requested side is not
// kept.
constexpr Keyword BREAK[] = {{"auto", 0},  {"always", 1}, {"page", 1},       {"left", 1},         {"right", 1},
                             {"recto", 1}, {"verso", 1},  {"avoid", 2},      {"avoid-page", 2},   {"avoid-column", 2},
                             {"column", 3}};
// These values have the same kind as those of BREAK, so each word must carry the code it has
// there. That is why avoid is 2 although 1 is not used here.
constexpr Keyword BREAK_INSIDE[] = {{"auto", 0}, {"avoid", 2}, {"avoid-page", 2}, {"avoid-column", 2}};

// What a keyword set needs for parsing: the kind its values get and its word table. The span
// refers to a constant array that lives as long as the program.
struct SetInfo {
  ValueKind kind;
  std::span<const Keyword> words;
};

SetInfo set_info(KeywordSet set) {
  switch (set) {
    case KeywordSet::Display: return {ValueKind::Display, DISPLAY};
    case KeywordSet::Float: return {ValueKind::Float, FLOAT};
    case KeywordSet::Hyphens: return {ValueKind::Hyphens, HYPHENS};
    case KeywordSet::BoxSizing: return {ValueKind::BoxSizing, BOX_SIZING};
    case KeywordSet::FontStyle: return {ValueKind::FontStyle, FONT_STYLE};
    case KeywordSet::TextAlign: return {ValueKind::TextAlign, TEXT_ALIGN};
    case KeywordSet::WhiteSpace: return {ValueKind::WhiteSpace, WHITE_SPACE};
    case KeywordSet::TextTransform: return {ValueKind::TextTransform, TEXT_TRANSFORM};
    case KeywordSet::ListStyleType: return {ValueKind::ListStyleType, LIST_STYLE_TYPE};
    case KeywordSet::ListStylePosition: return {ValueKind::ListStylePosition, LIST_STYLE_POSITION};
    case KeywordSet::Visibility: return {ValueKind::Visibility, VISIBILITY};
    case KeywordSet::BorderStyle: return {ValueKind::BorderStyle, BORDER_STYLE};
    case KeywordSet::TextDecorationStyle: return {ValueKind::TextDecorationStyle, TEXT_DECORATION_STYLE};
    case KeywordSet::Break: return {ValueKind::Break, BREAK};
    case KeywordSet::BreakInside: return {ValueKind::Break, BREAK_INSIDE};
  }
  // A set without a case above gets an empty table, so parse_keyword_set() accepts nothing for it
  // but the CSS-wide keywords.
  return {ValueKind::Invalid, {}};
}

struct FontSizeKeyword {
  std::string_view word;
  float em;
};

// All size words become em factors, the absolute ones as well as smaller and larger, so "large"
// and "1.125em" give the same length.
constexpr FontSizeKeyword FONT_SIZES[] = {
    {"xx-small", 0.5625f}, {"x-small", 0.625f}, {"small", 0.833333f}, {"medium", 1.0f},   {"large", 1.125f},
    {"x-large", 1.5f},     {"xx-large", 2.0f},  {"xxx-large", 3.0f},  {"smaller", 0.833333f}, {"larger", 1.2f}};

struct NamedColor {
  std::string_view name;
  ir::Color color;
};

constexpr NamedColor NAMED_COLORS[] = {
    {"black", {0, 0, 0, 255}},       {"white", {255, 255, 255, 255}}, {"red", {255, 0, 0, 255}},
    {"green", {0, 128, 0, 255}},     {"blue", {0, 0, 255, 255}},      {"yellow", {255, 255, 0, 255}},
    {"cyan", {0, 255, 255, 255}},    {"magenta", {255, 0, 255, 255}}, {"gray", {128, 128, 128, 255}},
    {"grey", {128, 128, 128, 255}},  {"transparent", {0, 0, 0, 0}}};

// One component of rgb(): an integer clamped to 0..255, or a percentage of 255.
std::optional<std::uint8_t> rgb_component(const Token* t) {
  if (t == nullptr) return std::nullopt;
  // Out-of-range integers are clamped: 300 becomes 255 and -5 becomes 0. A number with a fraction
  // or exponent, such as 127.5, is rejected.
  if (t->kind == TokenKind::Number && t->is_integer) {
    return static_cast<std::uint8_t>(std::clamp(t->int_value, 0, 255));
  }
  if (t->kind == TokenKind::Percentage) {
    // For "50%" this is 0.5 * 255 = 127.5, rounded to 128.
    double v = std::round(t->fraction() * 255.0);  // halves away from zero
    // NaN is caught first because clamp() would pass it through and the cast would then be
    // undefined.
    return static_cast<std::uint8_t>(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 255.0));
  }
  return std::nullopt;
}

// Takes its own copy of the stream over the function's contents, so the caller's position is
// untouched. Exactly three components separated by commas are accepted, and integers and
// percentages may be mixed. "rgb(1 2 3)" fails at the missing comma, and a fourth component fails
// the end check.
std::optional<Value> parse_rgb(TokenStream args) {
  std::array<std::uint8_t, 3> c{};
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (i > 0) {
      const Token* comma = args.next();
      if (comma == nullptr || comma->kind != TokenKind::Comma) return std::nullopt;
    }
    auto v = rgb_component(args.next());
    if (!v) return std::nullopt;
    c[i] = *v;
  }
  if (!args.at_end()) return std::nullopt;
  return Value::of_color({c[0], c[1], c[2], 255});
}

}  // namespace

// Compares only the member that the kind selects and ignores the rest. Kinds not listed are
// compared by code, so a new kind that stores its value elsewhere needs its own case.
bool operator==(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ValueKind::Color: return a.color == b.color;
    case ValueKind::Length: return a.length == b.length;
    case ValueKind::FontWeight: return a.font_weight == b.font_weight;
    case ValueKind::FontFamily:
    case ValueKind::Keyword: return a.text == b.text;
    case ValueKind::Invalid: return true;
    default: return a.code == b.code;
  }
}

std::optional<Value> parse_length(TokenStream& in) {
  const Token* t = in.next();
  if (t == nullptr) return std::nullopt;
  if (auto kw = css_wide_keyword(*t)) return kw;
  if (auto l = length_of(*t)) return Value::of_length(*l);
  return std::nullopt;
}

// Like parse_length() but without the CSS-wide keywords, so "inherit" as one component of a
// shorthand gives no value.
std::optional<Value> parse_shorthand_component(TokenStream& in) {
  const Token* t = in.next();
  if (t == nullptr) return std::nullopt;
  if (auto l = length_of(*t)) return Value::of_length(*l);
  return std::nullopt;
}

std::optional<Value> parse_font_size(TokenStream& in) {
  auto start = in.state();
  const Token* t = in.next();
  if (t == nullptr) return std::nullopt;
  if (t->kind == TokenKind::Ident) {
    if (auto kw = css_wide_keyword(*t)) return kw;
    for (const auto& k : FONT_SIZES) {
      if (t->text == k.word) return Value::of_length(ir::Length::em(k.em));
    }
    // Identifiers are settled here and do not reach parse_length(), which would accept "auto" as a
    // font size.
    return std::nullopt;
  }
  // Puts the token back so that parse_length() reads the same one again.
  in.reset(start);
  return parse_length(in);
}

std::optional<Value> parse_line_height(TokenStream& in) {
  const Token* t = in.next();
  if (t == nullptr) return std::nullopt;
  if (t->kind == TokenKind::Ident) {
    if (auto kw = css_wide_keyword(*t)) return kw;
    // The auto length stands for "normal" here; the word "auto" itself is rejected.
    if (t->text == "normal") return Value::of_length(ir::Length::auto_());
    return std::nullopt;
  }
  // Must come before length_of(), which rejects every unitless number except zero. "1.5" becomes
  // 1.5em.
  if (t->kind == TokenKind::Number) return Value::of_length(ir::Length::em(to_float(t->number)));
  if (auto l = length_of(*t)) return Value::of_length(*l);
  return std::nullopt;
}

std::optional<ir::Color> parse_hex_color(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<int, 8> d{};
  // The length check comes before the loop, so the eight-entry array cannot overflow. The
  // four-digit form is not accepted.
  if (hex.size() != 3 && hex.size() != 6 && hex.size() != 8) return std::nullopt;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    d[i] = digit(hex[i]);
    if (d[i] < 0) return std::nullopt;
  }
  auto byte = [](int v) { return static_cast<std::uint8_t>(v); };
  // Multiplying by 17 doubles a hex digit: "f80" gives 255, 136, 0, the same as "ff8800".
  if (hex.size() == 3) return ir::Color{byte(d[0] * 17), byte(d[1] * 17), byte(d[2] * 17), 255};
  ir::Color c{byte(d[0] * 16 + d[1]), byte(d[2] * 16 + d[3]), byte(d[4] * 16 + d[5]), 255};
  // Only the eight-digit form sets alpha: a final "80" gives 8 * 16 + 0 = 128.
  if (hex.size() == 8) c.a = byte(d[6] * 16 + d[7]);
  return c;
}

std::optional<Value> parse_color(TokenStream& in) {
  const Token* t = in.next();
  if (t == nullptr) return std::nullopt;
  switch (t->kind) {
    case TokenKind::Ident:
      if (auto kw = css_wide_keyword(*t)) return kw;
      for (const auto& named : NAMED_COLORS) {
        if (t->text == named.name) return Value::of_color(named.color);
      }
      return std::nullopt;
    case TokenKind::Hash:
      // The token's hash_is_id flag is not consulted, so colors that begin with a digit, such as
      // "#123", work as well.
      if (auto c = parse_hex_color(t->text)) return Value::of_color(*c);
      return std::nullopt;
    case TokenKind::Function:
      // next() has already stepped over the whole function, so the contents are read through a
      // nested stream while `in` stands after the ")".
      if (equals_ignore_ascii_case(t->text, "rgb")) return parse_rgb(in.nested_block(*t));
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<Value> parse_font_weight(TokenStream& in) {
  auto start = in.state();
  const Token* t = in.next();
  if (t == nullptr) return std::nullopt;
  if (t->kind == TokenKind::Ident) {
    if (auto kw = css_wide_keyword(*t)) return kw;
    if (t->text == "normal") return Value::of_font_weight(400);
    // The relative words get fixed weights, 700 for bolder and 300 for lighter, without regard to
    // an inherited weight.
    if (t->text == "bold" || t->text == "bolder") return Value::of_font_weight(700);
    if (t->text == "lighter") return Value::of_font_weight(300);
    return std::nullopt;
  }
  in.reset(start);
  // Reads the same token again after the reset, so it cannot be null here.
  t = in.next();
  // Accepts whole hundreds from 100 to 900. "450" fails, and so does "400.0", which is not written
  // as an integer.
  if (t->kind == TokenKind::Number && t->is_integer && t->int_value >= 100 && t->int_value <= 900 &&
      t->int_value % 100 == 0) {
    return Value::of_font_weight(static_cast<std::uint16_t>(t->int_value));
  }
  return std::nullopt;
}

// Joins the names into one text separated by a comma and a space, without quotes: the value "A B",
// serif with its first name quoted becomes A B, serif. At least one name is needed.
std::optional<Value> parse_font_family(TokenStream& in) {
  std::string families;
  bool any = false;
  while (true) {
    auto before_item = in.state();
    const Token* t = in.next();
    if (t == nullptr || (t->kind != TokenKind::String && t->kind != TokenKind::Ident)) {
      in.reset(before_item);
      break;
    }
    if (any) families += ", ";
    families += t->text;
    any = true;
    auto before_comma = in.state();
    const Token* comma = in.next();
    if (comma == nullptr || comma->kind != TokenKind::Comma) {
      // The token after the last name is put back, so something like a "!" stays in the stream for
      // the caller.
      in.reset(before_comma);
      break;
    }
  }
  if (!any) return std::nullopt;
  return Value::of_text(ValueKind::FontFamily, std::move(families));
}

std::optional<Value> parse_vertical_align(TokenStream& in) {
  const Token* t = in.next();
  // Any identifier is kept as text without checking it against a list. CSS-wide keywords need no
  // test of their own, since they would give the same kind of value.
  if (t != nullptr && t->kind == TokenKind::Ident) return Value::keyword(std::string(t->text));
  return std::nullopt;
}

// Collects identifiers up to the first other token, which is put back, and joins them with single
// spaces whatever the spacing in the source.
std::optional<Value> parse_identifier_list(TokenStream& in) {
  std::string words;
  bool any = false;
  while (true) {
    auto before = in.state();
    const Token* t = in.next();
    if (t == nullptr || t->kind != TokenKind::Ident) {
      in.reset(before);
      break;
    }
    if (!any) {
      // Tested for the first word only; a match returns at once and leaves any further words
      // unread.
      if (auto kw = css_wide_keyword(*t)) return kw;
    } else {
      words += ' ';
    }
    words += t->text;
    any = true;
  }
  if (!any) return std::nullopt;
  return Value::keyword(std::move(words));
}

std::optional<Value> parse_font_variant(TokenStream& in) {
  const Token* t = in.next();
  if (t == nullptr || t->kind != TokenKind::Ident) return std::nullopt;
  if (auto kw = css_wide_keyword(*t)) return kw;
  // "none" is folded into "normal", so later comparisons see a single spelling.
  if (t->text == "normal" || t->text == "none") return Value::keyword("normal");
  if (t->text == "small-caps") return Value::keyword("small-caps");
  return std::nullopt;
}

std::optional<Value> parse_keyword_set(KeywordSet set, TokenStream& in) {
  const Token* t = in.next();
  if (t == nullptr || t->kind != TokenKind::Ident) return std::nullopt;
  if (auto kw = css_wide_keyword(*t)) return kw;
  SetInfo info = set_info(set);
  for (const auto& k : info.words) {
    // The kind comes from the table and not from the set's name: BreakInside words give Break
    // values. A word missing from the table gives no value.
    if (t->text == k.word) return Value::of_code(info.kind, k.code);
  }
  return std::nullopt;
}

}  // namespace pellix::compiler::css
