/*
 * Decides whether a wrapper's style can be disregarded, by resetting in a copy whatever does not
 * count and comparing the remainder with the default style.
 */
#include "compiler/wrapper_style.hpp"

namespace pellix::compiler::optimizer {

bool wrapper_style_adds_nothing(const ir::StylePool& pool, ir::StyleId wrapper, ir::StyleId parent) {
  const ir::ComputedStyle* own = pool.get(wrapper);
  const ir::ComputedStyle* outer = pool.get(parent);
  // Both ids are checked before the shortcut for style 0, so an unknown parent gives false even
  // then.
  if (own == nullptr || outer == nullptr) return false;
  if (wrapper == 0) return true;  // the default style
  const ir::ComputedStyle& unset = ir::ComputedStyle::default_style();
  ir::ComputedStyle rest = *own;
  // Inherited members that merely repeat the parent's value add nothing.
  auto repeat = [&](auto member) {
    // If both colors are red, the copy's color returns to default and passes; a non-default color
    // unlike the parent's stays and makes the final comparison fail.
    if (rest.*member == outer->*member) rest.*member = unset.*member;
  };
  using S = ir::ComputedStyle;
  repeat(&S::font_size);
  repeat(&S::text_indent);
  repeat(&S::line_height);
  repeat(&S::letter_spacing);
  repeat(&S::word_spacing);
  repeat(&S::font_weight);
  repeat(&S::font_style);
  repeat(&S::font_variant);
  repeat(&S::color);
  repeat(&S::underline);
  repeat(&S::line_through);
  repeat(&S::overline);
  repeat(&S::text_decoration_color);
  repeat(&S::text_decoration_style);
  repeat(&S::text_align);
  repeat(&S::text_transform);
  repeat(&S::hyphens);
  repeat(&S::visibility);
  repeat(&S::list_style_type);
  repeat(&S::list_style_position);
  rest.display = unset.display;
  rest.language = unset.language;
  return rest == unset;
}

}  // namespace pellix::compiler::optimizer
