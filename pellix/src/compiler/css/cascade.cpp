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

void set_length(ir::Length& member, const Value& v) {
  if (v.kind == ValueKind::Length) member = v.length;
}
void set_color(std::optional<ir::Color>& member, const Value& v) {
  if (v.kind == ValueKind::Color) member = v.color;
}

// "inherit" on the keyword properties takes the parent's value, and so does
// "unset" where the member travels from parent to child; read as plain
// keywords they would match nothing and drop what the parent passed on.
bool takes_parent_value(std::string_view keyword, bool travels_from_parent) {
  return keyword == "inherit" || (travels_from_parent && keyword == "unset");
}

// `parent` is the parent's style, or the default style for the root.
void apply(ir::ComputedStyle& s, Target target, const Value& v, const ir::ComputedStyle& parent) {
  switch (target) {
    case Target::Color: return set_color(s.color, v);
    case Target::BackgroundColor: return set_color(s.background_color, v);
    case Target::BorderTopColor: return set_color(s.border_top_color, v);
    case Target::BorderRightColor: return set_color(s.border_right_color, v);
    case Target::BorderBottomColor: return set_color(s.border_bottom_color, v);
    case Target::BorderLeftColor: return set_color(s.border_left_color, v);
    case Target::BorderColor:
      set_color(s.border_top_color, v);
      set_color(s.border_right_color, v);
      set_color(s.border_bottom_color, v);
      return set_color(s.border_left_color, v);
    case Target::TextDecorationColor: return set_color(s.text_decoration_color, v);
    case Target::Width: return set_length(s.width, v);
    case Target::Height: return set_length(s.height, v);
    case Target::MaxWidth: return set_length(s.max_width, v);
    case Target::MinHeight: return set_length(s.min_height, v);
    case Target::FontSize: return set_length(s.font_size, v);
    case Target::TextIndent: return set_length(s.text_indent, v);
    case Target::LineHeight: return set_length(s.line_height, v);
    case Target::LetterSpacing: return set_length(s.letter_spacing, v);
    case Target::WordSpacing: return set_length(s.word_spacing, v);
    case Target::MarginTop: return set_length(s.margin_top, v);
    case Target::MarginRight: return set_length(s.margin_right, v);
    case Target::MarginBottom: return set_length(s.margin_bottom, v);
    case Target::MarginLeft: return set_length(s.margin_left, v);
    case Target::PaddingTop: return set_length(s.padding_top, v);
    case Target::PaddingRight: return set_length(s.padding_right, v);
    case Target::PaddingBottom: return set_length(s.padding_bottom, v);
    case Target::PaddingLeft: return set_length(s.padding_left, v);
    case Target::BorderTopWidth: return set_length(s.border_top_width, v);
    case Target::BorderRightWidth: return set_length(s.border_right_width, v);
    case Target::BorderBottomWidth: return set_length(s.border_bottom_width, v);
    case Target::BorderLeftWidth: return set_length(s.border_left_width, v);
    case Target::BorderWidth:
      set_length(s.border_top_width, v);
      set_length(s.border_right_width, v);
      set_length(s.border_bottom_width, v);
      return set_length(s.border_left_width, v);
    case Target::BorderTopLeftRadius: return set_length(s.border_top_left_radius, v);
    case Target::BorderTopRightRadius: return set_length(s.border_top_right_radius, v);
    case Target::BorderBottomLeftRadius: return set_length(s.border_bottom_left_radius, v);
    case Target::BorderBottomRightRadius: return set_length(s.border_bottom_right_radius, v);
    case Target::BorderRadius:
      set_length(s.border_top_left_radius, v);
      set_length(s.border_top_right_radius, v);
      set_length(s.border_bottom_left_radius, v);
      return set_length(s.border_bottom_right_radius, v);
    case Target::FontWeight:
      if (v.kind == ValueKind::FontWeight) s.font_weight = v.font_weight;
      return;
    case Target::FontStyle:
      if (v.kind == ValueKind::FontStyle) s.font_style = v.font_style();
      return;
    case Target::TextAlign:
      if (v.kind == ValueKind::TextAlign) s.text_align = v.text_align();
      return;
    case Target::Display:
      if (v.kind == ValueKind::Display) s.display = v.display();
      return;
    case Target::ListStyleType:
      if (v.kind == ValueKind::ListStyleType) s.list_style_type = v.list_style_type();
      return;
    case Target::ListStylePosition:
      if (v.kind == ValueKind::ListStylePosition) s.list_style_position = v.list_style_position();
      return;
    case Target::TextTransform:
      if (v.kind == ValueKind::TextTransform) s.text_transform = v.text_transform();
      return;
    case Target::Hyphens:
      if (v.kind == ValueKind::Hyphens) s.hyphens = v.hyphens();
      return;
    case Target::BreakBefore:
      if (v.kind == ValueKind::Break) s.break_before = v.break_value();
      return;
    case Target::BreakAfter:
      if (v.kind == ValueKind::Break) s.break_after = v.break_value();
      return;
    case Target::BreakInside:
      if (v.kind == ValueKind::Break) s.break_inside = v.break_value();
      return;
    case Target::Float:
      if (v.kind == ValueKind::Float) s.float_side = v.float_side();
      return;
    case Target::BorderTopStyle:
      if (v.kind == ValueKind::BorderStyle) s.border_top_style = v.border_style();
      return;
    case Target::BorderRightStyle:
      if (v.kind == ValueKind::BorderStyle) s.border_right_style = v.border_style();
      return;
    case Target::BorderBottomStyle:
      if (v.kind == ValueKind::BorderStyle) s.border_bottom_style = v.border_style();
      return;
    case Target::BorderLeftStyle:
      if (v.kind == ValueKind::BorderStyle) s.border_left_style = v.border_style();
      return;
    case Target::BorderStyle:
      if (v.kind == ValueKind::BorderStyle) {
        s.border_top_style = s.border_right_style = s.border_bottom_style = s.border_left_style = v.border_style();
      }
      return;
    case Target::Visibility:
      if (v.kind == ValueKind::Visibility) s.visibility = v.visibility();
      return;
    case Target::TextDecorationStyle:
      if (v.kind == ValueKind::TextDecorationStyle) s.text_decoration_style = v.text_decoration_style();
      return;
    case Target::WhiteSpace:
      if (v.kind == ValueKind::WhiteSpace) s.no_wrap = v.no_wrap();
      return;
    case Target::BoxSizing:
      if (v.kind == ValueKind::BoxSizing) s.box_sizing = v.box_sizing();
      return;
    case Target::FontFamily:
      if (v.kind == ValueKind::FontFamily) s.font_family = v.text;
      return;
    case Target::FontVariant:
      if (v.kind != ValueKind::Keyword) return;
      if (takes_parent_value(v.text, true)) {
        s.font_variant = parent.font_variant;
      } else {
        s.font_variant = v.text == "small-caps" ? ir::FontVariant::SmallCaps : ir::FontVariant::Normal;
      }
      return;
    case Target::VerticalAlign:
      if (v.kind != ValueKind::Keyword) return;
      if (takes_parent_value(v.text, false)) {
        s.vertical_align_super = parent.vertical_align_super;
        s.vertical_align_sub = parent.vertical_align_sub;
      } else {
        s.vertical_align_super = v.text == "super";
        s.vertical_align_sub = v.text == "sub";
      }
      return;
    case Target::TextDecoration:
      if (v.kind != ValueKind::Keyword) return;
      if (takes_parent_value(v.text, true)) {
        s.underline = parent.underline;
        s.line_through = parent.line_through;
      } else {
        s.underline = v.text.find("underline") != std::string::npos;
        s.line_through = v.text.find("line-through") != std::string::npos;
      }
      return;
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

}  // namespace

ir::ComputedStyle cascade(const tree_sink::Dom& dom, tree_sink::NodeId element,
                          std::span<const Stylesheet> stylesheets, const ir::ComputedStyle* parent,
                          CascadeContext* context) {
  ir::ComputedStyle style = parent ? inherited_from(*parent) : ir::ComputedStyle{};
  auto ref = dom.element_ref(element);
  if (!ref) return style;

  const tree_sink::ElementData& data = ref->data();
  const SubjectKey key = subject_key(data);
  SiblingPositions* positions = context != nullptr ? &context->positions : nullptr;
  std::vector<CascadeMatch> matches;
  matches.reserve(32);  // one allocation covers what most elements collect
  std::uint64_t order = 0;
  auto consider = [&](const Stylesheet& sheet, const Rule& rule) {
    auto spec = matched_specificity(rule, *ref, data, key, positions);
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

  const auto& table = target_table();
  const ir::ComputedStyle& parent_style = parent ? *parent : ir::ComputedStyle::default_style();
  for (const CascadeMatch& m : matches) {
    auto it = table.find(m.declaration->property);
    if (it != table.end()) apply(style, it->second, m.declaration->value, parent_style);
  }
  return style;
}

}  // namespace pellix::compiler::css
