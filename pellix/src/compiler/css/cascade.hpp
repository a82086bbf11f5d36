#pragma once
// The cascade: the computed style of one element from the chapter's ordered
// stylesheet list and its parent's computed style.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "compiler/css/rule_index.hpp"
#include "compiler/css/sibling_positions.hpp"
#include "compiler/css/stylesheet.hpp"
#include "compiler/dom.hpp"
#include "ir/style.hpp"

namespace pellix::compiler::css {

// What the cascades of one walk over an arena keep between elements.
struct CascadeContext {
  CascadeContext(const tree_sink::Dom& dom, std::span<const Stylesheet> stylesheets)
      : positions(dom), rules(stylesheets) {}
  SiblingPositions positions;
  RuleIndex rules;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;  // scratch: one element's rules
};

// Computes the style of `element` (an element node of `dom`). `parent` is the
// style just computed for its parent element, or nullptr for the root. Never
// fails; the `style` attribute is never read. A walk over many elements of
// one arena passes one `context` for all of them (built over the same
// stylesheet list), so sibling positions are worked out once per parent and
// each element looks only at the rules that may apply to it; the styles are
// the same with or without it.
ir::ComputedStyle cascade(const tree_sink::Dom& dom, tree_sink::NodeId element,
                          std::span<const Stylesheet> stylesheets, const ir::ComputedStyle* parent,
                          CascadeContext* context = nullptr);

}  // namespace pellix::compiler::css
