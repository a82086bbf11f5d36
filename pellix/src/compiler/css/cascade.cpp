// The cascade of one element: collect the declarations of every matching
// rule, order them, start from the inherited members of the parent's style,
// and apply the declarations the style understands, last one winning.
#include "compiler/css/cascade.hpp"

#include <string_view>
#include <unordered_map>

namespace pellix::compiler::css {
namespace {

// What a declaration writes, chosen by its property name.
enum class Target : std::uint8_t {
  Color,
  BackgroundColor,
  BorderTopColor,
  BorderRightColor,
  BorderBottomColor,
  BorderLeftColor,
  BorderColor,
  TextDecorationColor,
  Width,
  Height,
  MaxWidth,
  MinHeight,
  FontSize,
  TextIndent,
  LineHeight,
  LetterSpacing,
  WordSpacing,
  MarginTop,
  MarginRight,
  MarginBottom,
  MarginLeft,
  PaddingTop,
  PaddingRight,
  PaddingBottom,
  PaddingLeft,
  BorderTopWidth,
  BorderRightWidth,
  BorderBottomWidth,
  BorderLeftWidth,
  BorderWidth,
  BorderTopLeftRadius,
  BorderTopRightRadius,
  BorderBottomLeftRadius,
  BorderBottomRightRadius,
  BorderRadius,
  FontWeight,
  FontStyle,
  TextAlign,
  Display,
  ListStyleType,
  ListStylePosition,
  TextTransform,
  Hyphens,
  BreakBefore,
  BreakAfter,
  BreakInside,
  Float,
  BorderTopStyle,
  BorderRightStyle,
  BorderBottomStyle,
  BorderLeftStyle,
  BorderStyle,
  Visibility,
  TextDecorationStyle,
  WhiteSpace,
  BoxSizing,
  FontFamily,
  FontVariant,
  VerticalAlign,
  TextDecoration,
};

const std::unordered_map<std::string_view, Target>& target_table() {
  static const std::unordered_map<std::string_view, Target> table = {
      {"color", Target::Color},
      {"background-color", Target::BackgroundColor},
      {"border-top-color", Target::BorderTopColor},
      {"border-right-color", Target::BorderRightColor},
      {"border-bottom-color", Target::BorderBottomColor},
      {"border-left-color", Target::BorderLeftColor},
      {"border-color", Target::BorderColor},
      {"text-decoration-color", Target::TextDecorationColor},
      {"width", Target::Width},
      {"height", Target::Height},
      {"max-width", Target::MaxWidth},
      {"min-height", Target::MinHeight},
      {"font-size", Target::FontSize},
      {"text-indent", Target::TextIndent},
      {"line-height", Target::LineHeight},
      {"letter-spacing", Target::LetterSpacing},
      {"word-spacing", Target::WordSpacing},
      {"margin-top", Target::MarginTop},
      {"margin-right", Target::MarginRight},
      {"margin-bottom", Target::MarginBottom},
      {"margin-left", Target::MarginLeft},
      {"padding-top", Target::PaddingTop},
      {"padding-right", Target::PaddingRight},
      {"padding-bottom", Target::PaddingBottom},
      {"padding-left", Target::PaddingLeft},
      {"border-top-width", Target::BorderTopWidth},
      {"border-right-width", Target::BorderRightWidth},
      {"border-bottom-width", Target::BorderBottomWidth},
      {"border-left-width", Target::BorderLeftWidth},
      {"border-width", Target::BorderWidth},
      {"border-top-left-radius", Target::BorderTopLeftRadius},
      {"border-top-right-radius", Target::BorderTopRightRadius},
      {"border-bottom-left-radius", Target::BorderBottomLeftRadius},
      {"border-bottom-right-radius", Target::BorderBottomRightRadius},
      {"border-radius", Target::BorderRadius},
      {"font-weight", Target::FontWeight},
      {"font-style", Target::FontStyle},
      {"text-align", Target::TextAlign},
      {"display", Target::Display},
      {"list-style-type", Target::ListStyleType},
      {"list-style-position", Target::ListStylePosition},
      {"text-transform", Target::TextTransform},
      {"hyphens", Target::Hyphens},
      {"break-before", Target::BreakBefore},
      {"page-break-before", Target::BreakBefore},
      {"break-after", Target::BreakAfter},
      {"page-break-after", Target::BreakAfter},
      {"break-inside", Target::BreakInside},
      {"page-break-inside", Target::BreakInside},
      {"float", Target::Float},
      {"border-top-style", Target::BorderTopStyle},
      {"border-right-style", Target::BorderRightStyle},
      {"border-bottom-style", Target::BorderBottomStyle},
      {"border-left-style", Target::BorderLeftStyle},
      {"border-style", Target::BorderStyle},
      {"visibility", Target::Visibility},
      {"text-decoration-style", Target::TextDecorationStyle},
      {"white-space", Target::WhiteSpace},
      {"box-sizing", Target::BoxSizing},
      {"font-family", Target::FontFamily},
      {"font-variant", Target::FontVariant},
      {"font-variant-caps", Target::FontVariant},
      {"vertical-align", Target::VerticalAlign},
      {"text-decoration", Target::TextDecoration},
      {"text-decoration-line", Target::TextDecoration},
  };
  return table;
}

// The members a child starts with from its parent's style.
ir::ComputedStyle inherited_from(const ir::ComputedStyle& p) {
  ir::ComputedStyle s;
  s.font_size = p.font_size;
  s.text_indent = p.text_indent;
  s.line_height = p.line_height;
  s.letter_spacing = p.letter_spacing;
  s.word_spacing = p.word_spacing;
  s.font_weight = p.font_weight;
  s.font_style = p.font_style;
  s.font_variant = p.font_variant;
  s.color = p.color;
  s.underline = p.underline;
  s.line_through = p.line_through;
  s.overline = p.overline;
  s.text_decoration_color = p.text_decoration_color;
  s.text_decoration_style = p.text_decoration_style;
  s.text_align = p.text_align;
  s.text_transform = p.text_transform;
  s.hyphens = p.hyphens;
  s.visibility = p.visibility;
  s.list_style_type = p.list_style_type;
  s.list_style_position = p.list_style_position;
  s.language = p.language;
  return s;
}

// "inherit" on the keyword properties takes the parent's value, and so does
// "unset" where the member travels from parent to child; read as plain
// keywords they would match nothing and drop what the parent passed on.
bool takes_parent_value(std::string_view keyword, bool travels_from_parent) {
  return keyword == "inherit" || (travels_from_parent && keyword == "unset");
}

// A colour: one member, or the four border sides for the shorthand.
void apply_color(ir::ComputedStyle& s, Target target, const ir::Color& c) {
  switch (target) {
    case Target::Color: s.color = c; return;
    case Target::BackgroundColor: s.background_color = c; return;
    case Target::BorderTopColor: s.border_top_color = c; return;
    case Target::BorderRightColor: s.border_right_color = c; return;
    case Target::BorderBottomColor: s.border_bottom_color = c; return;
    case Target::BorderLeftColor: s.border_left_color = c; return;
    case Target::BorderColor:
      s.border_top_color = s.border_right_color = s.border_bottom_color = s.border_left_color = c;
      return;
    case Target::TextDecorationColor: s.text_decoration_color = c; return;
    default: return;  // a property that takes no colour
  }
}

// A length: a size, a spacing or a radius, one member or the four of a
// shorthand.
void apply_length(ir::ComputedStyle& s, Target target, const ir::Length& l) {
  switch (target) {
    case Target::Width: s.width = l; return;
    case Target::Height: s.height = l; return;
    case Target::MaxWidth: s.max_width = l; return;
    case Target::MinHeight: s.min_height = l; return;
    case Target::FontSize: s.font_size = l; return;
    case Target::TextIndent: s.text_indent = l; return;
    case Target::LineHeight: s.line_height = l; return;
    case Target::LetterSpacing: s.letter_spacing = l; return;
    case Target::WordSpacing: s.word_spacing = l; return;
    case Target::MarginTop: s.margin_top = l; return;
    case Target::MarginRight: s.margin_right = l; return;
    case Target::MarginBottom: s.margin_bottom = l; return;
    case Target::MarginLeft: s.margin_left = l; return;
    case Target::PaddingTop: s.padding_top = l; return;
    case Target::PaddingRight: s.padding_right = l; return;
    case Target::PaddingBottom: s.padding_bottom = l; return;
    case Target::PaddingLeft: s.padding_left = l; return;
    case Target::BorderTopWidth: s.border_top_width = l; return;
    case Target::BorderRightWidth: s.border_right_width = l; return;
    case Target::BorderBottomWidth: s.border_bottom_width = l; return;
    case Target::BorderLeftWidth: s.border_left_width = l; return;
    case Target::BorderWidth:
      s.border_top_width = s.border_right_width = s.border_bottom_width = s.border_left_width = l;
      return;
    case Target::BorderTopLeftRadius: s.border_top_left_radius = l; return;
    case Target::BorderTopRightRadius: s.border_top_right_radius = l; return;
    case Target::BorderBottomLeftRadius: s.border_bottom_left_radius = l; return;
    case Target::BorderBottomRightRadius: s.border_bottom_right_radius = l; return;
    case Target::BorderRadius:
      s.border_top_left_radius = s.border_top_right_radius = s.border_bottom_left_radius =
          s.border_bottom_right_radius = l;
      return;
    default: return;  // a property that takes no length
  }
}

// A value the grammars read into one of the typed kinds (a weight, an
// alignment, a display, a family ...). It is taken only by the property
// whose kind it is.
void apply_typed(ir::ComputedStyle& s, Target target, const Value& v) {
  switch (target) {
    case Target::FontWeight:
      if (v.is(ValueKind::FontWeight)) s.font_weight = v.font_weight;
      return;
    case Target::FontStyle:
      if (v.is(ValueKind::FontStyle)) s.font_style = v.font_style();
      return;
    case Target::TextAlign:
      if (v.is(ValueKind::TextAlign)) s.text_align = v.text_align();
      return;
    case Target::Display:
      if (v.is(ValueKind::Display)) s.display = v.display();
      return;
    case Target::ListStyleType:
      if (v.is(ValueKind::ListStyleType)) s.list_style_type = v.list_style_type();
      return;
    case Target::ListStylePosition:
      if (v.is(ValueKind::ListStylePosition)) s.list_style_position = v.list_style_position();
      return;
    case Target::TextTransform:
      if (v.is(ValueKind::TextTransform)) s.text_transform = v.text_transform();
      return;
    case Target::Hyphens:
      if (v.is(ValueKind::Hyphens)) s.hyphens = v.hyphens();
      return;
    case Target::BreakBefore:
      if (v.is(ValueKind::Break)) s.break_before = v.break_value();
      return;
    case Target::BreakAfter:
      if (v.is(ValueKind::Break)) s.break_after = v.break_value();
      return;
    case Target::BreakInside:
      if (v.is(ValueKind::Break)) s.break_inside = v.break_value();
      return;
    case Target::Float:
      if (v.is(ValueKind::Float)) s.float_side = v.float_side();
      return;
    case Target::BorderTopStyle:
      if (v.is(ValueKind::BorderStyle)) s.border_top_style = v.border_style();
      return;
    case Target::BorderRightStyle:
      if (v.is(ValueKind::BorderStyle)) s.border_right_style = v.border_style();
      return;
    case Target::BorderBottomStyle:
      if (v.is(ValueKind::BorderStyle)) s.border_bottom_style = v.border_style();
      return;
    case Target::BorderLeftStyle:
      if (v.is(ValueKind::BorderStyle)) s.border_left_style = v.border_style();
      return;
    case Target::BorderStyle:
      if (v.is(ValueKind::BorderStyle)) {
        s.border_top_style = s.border_right_style = s.border_bottom_style = s.border_left_style = v.border_style();
      }
      return;
    case Target::Visibility:
      if (v.is(ValueKind::Visibility)) s.visibility = v.visibility();
      return;
    case Target::TextDecorationStyle:
      if (v.is(ValueKind::TextDecorationStyle)) s.text_decoration_style = v.text_decoration_style();
      return;
    case Target::WhiteSpace:
      if (v.is(ValueKind::WhiteSpace)) s.no_wrap = v.no_wrap();
      return;
    case Target::BoxSizing:
      if (v.is(ValueKind::BoxSizing)) s.box_sizing = v.box_sizing();
      return;
    case Target::FontFamily:
      if (v.is(ValueKind::FontFamily)) s.font_family = v.text;
      return;
    default: return;  // a property whose values are colours, lengths or plain keywords
  }
}

// A plain keyword, read here rather than by a value grammar: font-variant,
// vertical-align and text-decoration, where "inherit" (and "unset" for the
// members that travel from parent to child) takes the parent's value.
void apply_keyword(ir::ComputedStyle& s, Target target, std::string_view keyword, const ir::ComputedStyle& parent) {
  switch (target) {
    case Target::FontVariant:
      if (takes_parent_value(keyword, true)) {
        s.font_variant = parent.font_variant;
      } else {
        s.font_variant = keyword == "small-caps" ? ir::FontVariant::SmallCaps : ir::FontVariant::Normal;
      }
      return;
    case Target::VerticalAlign:
      if (takes_parent_value(keyword, false)) {
        s.vertical_align_super = parent.vertical_align_super;
        s.vertical_align_sub = parent.vertical_align_sub;
      } else {
        s.vertical_align_super = keyword == "super";
        s.vertical_align_sub = keyword == "sub";
      }
      return;
    case Target::TextDecoration:
      if (takes_parent_value(keyword, true)) {
        s.underline = parent.underline;
        s.line_through = parent.line_through;
      } else {
        s.underline = keyword.find("underline") != std::string_view::npos;
        s.line_through = keyword.find("line-through") != std::string_view::npos;
      }
      return;
    default: return;  // a property that takes no plain keyword
  }
}

// Writes one declaration's value into the members its property names; a
// value of a kind the property does not take changes nothing. The value's
// kind picks the part, the property the members. `parent` is the parent's
// style, or the default style for the root.
void apply(ir::ComputedStyle& s, Target target, const Value& v, const ir::ComputedStyle& parent) {
  switch (v.kind) {
    case ValueKind::Color: return apply_color(s, target, v.color);
    case ValueKind::Length: return apply_length(s, target, v.length);
    case ValueKind::Keyword: return apply_keyword(s, target, v.text, parent);
    case ValueKind::Invalid: return;
    default: return apply_typed(s, target, v);
  }
}

// The highest specificity among the rule's selectors that match the element,
// or none when no selector matches.
std::optional<Specificity> matched_specificity(const Rule& rule, const tree_sink::ElementRef& element,
                                              const tree_sink::ElementData& data, const SubjectKey& key,
                                              SiblingPositions* positions) {
  std::optional<Specificity> best;
  for (const auto& sel : rule.selectors) {
    if (!may_match(*sel, key)) continue;
    if (best && sel->specificity <= *best) continue;  // cannot raise it
    if (matches(*sel, element, data, positions)) best = sel->specificity;
  }
  return best;
}

// The declarations of every rule that matches the element, in the order
// they apply (the last one wins).
std::vector<CascadeMatch> ordered_declarations(const tree_sink::ElementRef& element,
                                               std::span<const Stylesheet> stylesheets, CascadeContext* context) {
  const tree_sink::ElementData& data = element.data();
  const SubjectKey key = subject_key(data);
  SiblingPositions* positions = context != nullptr ? &context->positions : nullptr;
  std::vector<CascadeMatch> matches;
  matches.reserve(32);  // one allocation covers what most elements collect
  std::uint64_t order = 0;
  auto consider = [&](const Stylesheet& sheet, const Rule& rule) {
    auto spec = matched_specificity(rule, element, data, key, positions);
    if (!spec) return;
    for (const Declaration& d : rule.declarations) {
      matches.push_back({&d, order++, *spec, sheet.origin});
    }
  };
  if (context != nullptr && context->rules.covers(stylesheets)) {
    context->rules.candidates(key, context->candidates);
    for (const auto& [s, r] : context->candidates) consider(stylesheets[s], stylesheets[s].rules[r]);
  } else {
    for (const Stylesheet& sheet : stylesheets) {
      for (const Rule& rule : sheet.rules) consider(sheet, rule);
    }
  }
  sort_matches(matches);
  return matches;
}

}  // namespace

ir::ComputedStyle cascade(const tree_sink::Dom& dom, tree_sink::NodeId element,
                          std::span<const Stylesheet> stylesheets, const ir::ComputedStyle* parent,
                          CascadeContext* context) {
  ir::ComputedStyle style = parent ? inherited_from(*parent) : ir::ComputedStyle{};
  auto ref = dom.element_ref(element);
  if (!ref) return style;

  const auto& table = target_table();
  const ir::ComputedStyle& parent_style = parent ? *parent : ir::ComputedStyle::default_style();
  for (const CascadeMatch& m : ordered_declarations(*ref, stylesheets, context)) {
    auto it = table.find(m.declaration->property);
    if (it != table.end()) apply(style, it->second, m.declaration->value, parent_style);
  }
  return style;
}

}  // namespace pellix::compiler::css
