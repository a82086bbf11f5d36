/*
 * Writes styles, lengths and colours as CSS text and hashes whole styles so that equal ones can be
 * found again. ComputedStyle::hash feeds each member to a Hasher, and the helpers there follow the
 * same rules as the equality operators. ComputedStyle::to_css passes set members through decl,
 * length_decl and color_decl, which append "name: value; " to the caller's string. Members left at
 * their default write nothing, so the default style gives empty text.
 */
#include "ir/style.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ir/css_text.hpp"

namespace pellix::ir {

namespace {

// FNV-1a over the bytes that hashing feeds.
struct Hasher {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void byte(std::uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  void bytes(const void* p, std::size_t n) {
    auto* c = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) byte(c[i]);
  }
  // The presence byte keeps an unset text apart from an empty one. The size goes in before the
  // characters, so the end of one text cannot blur into the member fed after it.
  void text(const std::optional<std::string>& t) {
    byte(t.has_value());
    if (t) {
      std::uint64_t n = t->size();
      bytes(&n, sizeof n);
      bytes(t->data(), t->size());
    }
  }
  void color(const std::optional<Color>& c) {
    byte(c.has_value());
    if (c) {
      byte(c->r);
      byte(c->g);
      byte(c->b);
      byte(c->a);
    }
  }
  // The value of an Auto length is left out because equality ignores it too; feeding it would let
  // two equal styles hash differently and miss each other in a lookup.
  void length(const Length& l) {
    byte(static_cast<std::uint8_t>(l.unit));
    if (l.unit != LengthUnit::Auto) {
      float v = l.value == 0.0f ? 0.0f : l.value;  // -0 hashes as +0
      bytes(&v, sizeof v);
    }
  }
  template <class E>
  void e(E v) {
    byte(static_cast<std::uint8_t>(v));
  }
};

void decl(std::string& out, const char* name, const char* value) {
  out += name;
  out += ": ";
  out += value;
  out += "; ";
}

// Lengths that are unset or not finite are left out.
void length_decl(std::string& out, const char* name, const Length& l) {
  // The finite check matters because to_chars spells infinity and NaN as words, which are not CSS
  // lengths.
  if (l.is_auto() || !std::isfinite(l.value)) return;
  out += name;
  out += ": ";
  l.to_css(out);
  out += "; ";
}

void color_decl(std::string& out, const char* name, const std::optional<Color>& c) {
  if (!c) return;
  out += name;
  out += ": ";
  c->to_css(out);
  out += "; ";
}

// Auto shares the default branch with values outside the enum. to_css tests for Auto before it
// calls this, so an unset break writes no declaration.
const char* break_kw(BreakValue v) {
  switch (v) {
    case BreakValue::Always: return "always";
    case BreakValue::Avoid: return "avoid";
    case BreakValue::Column: return "column";
    default: return "auto";
  }
}

// The names stand in the order of the BorderStyle enumerators, which serve as the index: Double is
// 4 and gives "double". A new enumerator needs its name at the same place; a value past the table
// gives "none".
const char* border_kw(BorderStyle v) {
  static const char* const names[] = {"none", "solid", "dotted", "dashed", "double",
                                      "groove", "ridge", "inset", "outset"};
  auto i = static_cast<std::size_t>(v);
  return i < std::size(names) ? names[i] : "none";
}

// Uses the enumerator's number as an index, so each caller must list the names in enum order:
// TextAlign::Center is 4 and picks the fifth name, "center". A value past the list falls back to
// the first name.
template <class E>
const char* pick(E v, std::initializer_list<const char*> names) {
  auto i = static_cast<std::size_t>(v);
  return i < names.size() ? names.begin()[i] : names.begin()[0];
}

}  // namespace

void append_float(std::string& out, float v) {
  if (v == 0.0f) v = 0.0f;  // no "-0"
  char buf[64];
  // The fixed format without a precision gives the shortest digits that read back as the same
  // float and no exponent: 1.5 gives "1.5", and 0.1f gives "0.1" rather than its longer exact
  // value.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) {
    out += '0';
    return;
  }
  out.append(buf, r.ptr);
}

void Length::to_css(std::string& out) const {
  switch (unit) {
    case LengthUnit::Auto:
      out += "auto";
      return;
    case LengthUnit::Px:
      // Only a pixel zero loses its unit; a zero in the other units is written with it, as in
      // "0em". The comparison also catches -0.
      if (value == 0.0f) {
        out += '0';
        return;
      }
      append_float(out, value);
      out += "px";
      return;
    case LengthUnit::Em:
      append_float(out, value);
      out += "em";
      return;
    case LengthUnit::Rem:
      append_float(out, value);
      out += "rem";
      return;
    case LengthUnit::Percent:
      append_float(out, value);
      out += '%';
      return;
  }
}

void Color::to_css(std::string& out) const {
  char buf[48];
  // At alpha 0 the red, green and blue values do not reach the text, so colours that differ only
  // there compare unequal yet are written alike.
  if (a == 0) {
    out += "transparent";
  } else if (a == 255) {
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
    out += buf;
  } else {
    // Scales 0..255 to 0..1 and keeps two decimals: 128 / 255 is 0.50196 and is written as 0.50.
    float alpha = static_cast<float>(a) / 255.0f;
    std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.2f)", r, g, b, static_cast<double>(alpha));
    out += buf;
  }
}

// The static is built on the first call and lives until the program ends, so the reference can be
// kept, and callers do not depend on the order in which static objects are set up.
const ComputedStyle& ComputedStyle::default_style() {
  static const ComputedStyle d{};
  return d;
}

// A member added to the struct should be fed here as well. Lookups would stay right without it,
// since equality decides, but styles differing only in that member would collide. Numbers go in as
// their bytes in memory, so the result depends on the machine's byte order and suits in-memory
// tables, not stored files.
std::size_t ComputedStyle::hash() const {
  Hasher h;
  h.text(font_family);
  h.length(font_size);
  h.bytes(&font_weight, sizeof font_weight);
  h.e(font_style);
  h.color(color);
  h.color(background_color);
  h.e(text_align);
  h.length(text_indent);
  h.length(line_height);
  h.byte(underline);
  h.byte(line_through);
  h.e(display);
  for (const Length* l : {&margin_top, &margin_bottom, &margin_left, &margin_right, &padding_top,
                          &padding_bottom, &padding_left, &padding_right})
    h.length(*l);
  h.byte(vertical_align_super);
  h.byte(vertical_align_sub);
  h.e(list_style_type);
  h.e(font_variant);
  h.length(letter_spacing);
  h.length(word_spacing);
  h.e(text_transform);
  h.e(hyphens);
  h.byte(no_wrap);
  h.e(text_decoration_style);
  h.byte(overline);
  h.color(text_decoration_color);
  for (const Length* l : {&width, &height, &max_width, &min_height}) h.length(*l);
  h.e(float_side);
  h.e(break_before);
  h.e(break_after);
  h.e(break_inside);
  h.e(border_top_style);
  h.e(border_right_style);
  h.e(border_bottom_style);
  h.e(border_left_style);
  for (const Length* l : {&border_top_width, &border_right_width, &border_bottom_width, &border_left_width})
    h.length(*l);
  h.color(border_top_color);
  h.color(border_right_color);
  h.color(border_bottom_color);
  h.color(border_left_color);
  for (const Length* l : {&border_top_left_radius, &border_top_right_radius, &border_bottom_left_radius,
                          &border_bottom_right_radius})
    h.length(*l);
  h.e(list_style_position);
  h.text(language);
  h.e(visibility);
  h.e(box_sizing);
  return static_cast<std::size_t>(h.h);
}

// Properties come out in a fixed order, so equal styles give equal text. The reverse does not
// hold: styles that differ only in language, for example, are written alike.
void ComputedStyle::to_css(std::string& out) const {
  if (font_family) {
    // Built apart first, because a list with nothing but empty families, such as " , ", yields no
    // text and must not leave a declaration without a value. Taking c_str() loses nothing: a NUL
    // is dropped from strings and cannot occur in an identifier.
    std::string families;
    append_font_family(families, *font_family);
    if (!families.empty()) decl(out, "font-family", families.c_str());
  }
  length_decl(out, "font-size", font_size);
  // 0 means unset and writes nothing; weights other than 400 and 700 are written as numbers, so
  // 600 gives "600".
  if (font_weight != 0) {
    if (font_weight == 400) {
      decl(out, "font-weight", "normal");
    } else if (font_weight == 700) {
      decl(out, "font-weight", "bold");
    } else {
      decl(out, "font-weight", std::to_string(font_weight).c_str());
    }
  }
  if (font_style != FontStyle::Normal)
    decl(out, "font-style", font_style == FontStyle::Italic ? "italic" : "oblique");
  color_decl(out, "color", color);
  color_decl(out, "background-color", background_color);
  if (text_align != TextAlign::Start)
    decl(out, "text-align", pick(text_align, {"start", "end", "left", "right", "center", "justify"}));
  length_decl(out, "text-indent", text_indent);
  length_decl(out, "line-height", line_height);
  // Both lines go into one declaration, since a second text-decoration would replace the first.
  if (underline || line_through)
    decl(out, "text-decoration",
         underline && line_through ? "underline line-through" : underline ? "underline" : "line-through");
  if (display != Display::Block)
    decl(out, "display", pick(display, {"block", "inline", "none", "list-item", "table-cell", "table-row"}));
  length_decl(out, "margin-top", margin_top);
  length_decl(out, "margin-bottom", margin_bottom);
  length_decl(out, "margin-left", margin_left);
  length_decl(out, "margin-right", margin_right);
  length_decl(out, "padding-top", padding_top);
  length_decl(out, "padding-bottom", padding_bottom);
  length_decl(out, "padding-left", padding_left);
  length_decl(out, "padding-right", padding_right);
  // Superscript wins when both flags are set, as the property can hold only one of the two.
  if (vertical_align_super) {
    decl(out, "vertical-align", "super");
  } else if (vertical_align_sub) {
    decl(out, "vertical-align", "sub");
  }
  if (list_style_type != ListStyleType::None)
    decl(out, "list-style-type",
         pick(list_style_type, {"none", "disc", "circle", "square", "decimal", "lower-alpha", "upper-alpha",
                                "lower-roman", "upper-roman"}));
  if (font_variant == FontVariant::SmallCaps) decl(out, "font-variant", "small-caps");
  length_decl(out, "letter-spacing", letter_spacing);
  length_decl(out, "word-spacing", word_spacing);
  if (text_transform != TextTransform::None)
    decl(out, "text-transform", pick(text_transform, {"none", "uppercase", "lowercase", "capitalize"}));
  if (hyphens != Hyphens::Manual) decl(out, "hyphens", hyphens == Hyphens::Auto ? "auto" : "none");
  if (no_wrap) decl(out, "white-space", "nowrap");
  // The text-decoration shorthand resets the style and colour of the line, so their own
  // declarations have to come after it.
  if (text_decoration_style != TextDecorationStyle::None)
    decl(out, "text-decoration-style",
         pick(text_decoration_style, {"none", "solid", "dotted", "dashed", "double"}));
  if (overline) decl(out, "text-decoration-line", "overline");
  color_decl(out, "text-decoration-color", text_decoration_color);
  length_decl(out, "width", width);
  length_decl(out, "height", height);
  length_decl(out, "max-width", max_width);
  length_decl(out, "min-height", min_height);
  if (float_side != Float::None) decl(out, "float", float_side == Float::Left ? "left" : "right");
  if (break_before != BreakValue::Auto) decl(out, "break-before", break_kw(break_before));
  if (break_after != BreakValue::Auto) decl(out, "break-after", break_kw(break_after));
  if (break_inside != BreakValue::Auto) decl(out, "break-inside", break_kw(break_inside));
  // Style, width and colour of each border side are tested separately, so a width or colour is
  // written even when the side has no style.
  if (border_top_style != BorderStyle::None) decl(out, "border-top-style", border_kw(border_top_style));
  if (border_right_style != BorderStyle::None) decl(out, "border-right-style", border_kw(border_right_style));
  if (border_bottom_style != BorderStyle::None) decl(out, "border-bottom-style", border_kw(border_bottom_style));
  if (border_left_style != BorderStyle::None) decl(out, "border-left-style", border_kw(border_left_style));
  length_decl(out, "border-top-width", border_top_width);
  length_decl(out, "border-right-width", border_right_width);
  length_decl(out, "border-bottom-width", border_bottom_width);
  length_decl(out, "border-left-width", border_left_width);
  color_decl(out, "border-top-color", border_top_color);
  color_decl(out, "border-right-color", border_right_color);
  color_decl(out, "border-bottom-color", border_bottom_color);
  color_decl(out, "border-left-color", border_left_color);
  length_decl(out, "border-top-left-radius", border_top_left_radius);
  length_decl(out, "border-top-right-radius", border_top_right_radius);
  length_decl(out, "border-bottom-left-radius", border_bottom_left_radius);
  length_decl(out, "border-bottom-right-radius", border_bottom_right_radius);
  if (list_style_position == ListStylePosition::Inside) decl(out, "list-style-position", "inside");
  if (visibility != Visibility::Visible)
    decl(out, "visibility", visibility == Visibility::Hidden ? "hidden" : "collapse");
}

}  // namespace pellix::ir
