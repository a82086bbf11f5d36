#pragma once
// The cascade: the computed style of one element from the chapter's ordered
// stylesheet list and its parent's computed style.
#include <span>

#include "compiler/css/sibling_positions.hpp"
#include "compiler/css/stylesheet.hpp"
#include "compiler/dom.hpp"
#include "ir/style.hpp"

namespace pellix::compiler::css {

// Computes the style of `element` (an element node of `dom`). `parent` is the
// style just computed for its parent element, or nullptr for the root. Never
// fails; the `style` attribute is never read. A walk over many elements of
// one arena passes one `positions` for all of them, so sibling positions are
// worked out once per parent.
ir::ComputedStyle cascade(const tree_sink::Dom& dom, tree_sink::NodeId element,
                          std::span<const Stylesheet> stylesheets, const ir::ComputedStyle* parent,
                          SiblingPositions* positions = nullptr);

}  // namespace pellix::compiler::css
